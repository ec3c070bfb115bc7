// Small archives made from a fuzzer's bytes, for the targets that run commands on them: names
// that collide, climb, differ in case or spell one file differently; flags; clean and unclean
// envelopes; textures; entries whose stored bytes start with the u32 26, as a trailer marker
// does.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <string>

#include "archive/pak_directory.hpp"
#include "codec/envelope.hpp"
#include "codec/texture.hpp"
#include "tools/pak_writer.hpp"

namespace mirevolt::fuzz {

using namespace mirevolt::pakwriter;

// Takes the fuzzer's bytes one decision at a time; zeros once they run out.
struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;

    std::uint8_t byte() { return pos < size ? data[pos++] : 0; }
    Bytes bytes(std::size_t count) {
        Bytes out;
        while (out.size() < count && pos < size)
            out.push_back(data[pos++]);
        return out;
    }
};

inline const char* const kNames[] = {
    "\\a.txt",
    "\\A.TXT",
    "\\d\\b.tga",
    "\\d\\c.texture",
    "\\d\\c.texture.x",
    "\\t\\w.TEXTURE",
    "\\e.bin",
    "\\..\\up.txt",
    "\\d",
    "\\d\\e\\f.dds",
    "\\a.pak",
    "\\g\\h.texture.dds",
    // Spellings of one file: doubled separators and "." folders everywhere; trailing dots and
    // spaces and letter case beyond A to Z on Windows.
    "\\d\\\\b.tga",
    "\\d\\.\\b.tga",
    "\\d//.\\e\\f.dds",
    "\\a.txt.",
    "\\a.txt ",
    "\\\xC9.txt",
    "\\\xE9.txt",
};

inline std::string entry_name(Input& in) {
    const std::uint8_t pick = in.byte();
    if (pick < 224) return kNames[pick % std::size(kNames)];
    std::string name = "\\n";
    for (const std::uint8_t c : in.bytes(pick % 8))
        name.push_back("abAB.\\/_"[c % 8]);
    return name;
}

inline Bytes texture(Input& in) {
    static const std::uint32_t magics[] = {kMagicS3tc, kMagicBgr, kMagicAbgr};
    static const std::uint32_t fourCCs[] = {fourcc("DXT1"), fourcc("DXT5"), 0};
    const std::uint8_t shape = in.byte();
    const std::uint32_t width = 1 + shape % 8;
    const std::uint32_t height = 1 + shape / 32;
    Bytes payload = texture_payload(magics[shape % 3], fourCCs[in.byte() % 3], width, height,
                                    in.bytes(in.byte()));
    if (in.byte() % 4 == 0) store_u32le(&payload[20], in.byte());  // a reserved value
    return payload;
}

inline Bytes payload_of(Input& in) {
    return in.byte() % 3 == 0 ? texture(in) : in.bytes(in.byte());
}

inline Bytes stored_bytes(Input& in) {
    const std::uint8_t kind = in.byte();
    const Bytes payload = payload_of(in);
    const auto rawSize = static_cast<std::uint32_t>(payload.size());
    switch (kind % 8) {
        case 0:
            return payload;
        case 1:
            return envelope_of(payload);
        case 2:
            return envelope_around(rawSize, gzip_member(payload, {.level = 1 + in.byte() % 9,
                                                                  .os = in.byte(),
                                                                  .fileName = "n"}));
        case 3: {  // two members
            const std::size_t cut = payload.empty() ? 0 : in.byte() % payload.size();
            Bytes members = gzip_member(ByteView(payload).first(cut));
            append_bytes(members, gzip_member(ByteView(payload).subspan(cut)));
            return envelope_around(rawSize, members);
        }
        case 4: {  // bytes behind the member, or a rawSize other than the member's
            Bytes members = gzip_member(payload);
            append_bytes(members, in.bytes(in.byte() % 16));
            return envelope_around(rawSize + in.byte() % 8 - in.byte() % 8, members);
        }
        case 5: {  // cut short
            Bytes envelope = envelope_of(payload);
            envelope.resize(envelope.size() - std::min<std::size_t>(envelope.size(), in.byte()));
            return envelope;
        }
        case 6: {  // starts with the u32 26, as a trailer marker of the entry before would
            if (in.byte() % 2 == 0) {
                Bytes text = payload;
                text.resize(26, 'x');
                return envelope_of(text);  // a compressed entry of a 26-byte payload
            }
            Bytes bytes;
            append_u32le(bytes, kTrailerMarker);
            append_bytes(bytes, in.bytes(in.byte() % 16));
            return bytes;
        }
        default:
            return in.bytes(in.byte());
    }
}

inline PakPlan plan_of(Input& in) {
    PakPlan plan;
    plan.bias = std::array<std::uint32_t, 3>{0, 18519, 18520}[in.byte() % 3];
    const int count = in.byte() % 7;
    for (int i = 0; i < count; ++i) {
        const std::string name = entry_name(in);
        const bool trailer = in.byte() % 4 == 0;
        plan.entries.push_back({.name = name, .stored = stored_bytes(in), .trailer = trailer});
    }
    return plan;
}

}  // namespace mirevolt::fuzz

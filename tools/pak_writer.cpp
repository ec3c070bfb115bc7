/*
 * Lays out archives as a two-word header, stored entries, offset and size pairs, name records and
 * a footer that locates the pairs. build_pak does this in memory from a plan that can override the
 * true values. open_pak_file, append_pak_entry and finish_pak_file, called in that order, stream
 * the same layout to disk through a shared PakFileWriter, whose failed flag stays set once raised.
 * The envelopes and texture payloads made here can serve as stored bytes.
 */
#include "tools/pak_writer.hpp"

#include <zlib.h>

#include <stdexcept>

#include "codec/texture.hpp"

namespace mirevolt::pakwriter {

Bytes build_pak(const PakPlan& plan) {
    Bytes out;
    append_u32le(out, plan.headerWord);
    append_u32le(out, plan.count.value_or(static_cast<std::uint32_t>(plan.entries.size())));
    std::vector<std::uint32_t> offsets;
    for (const auto& entry : plan.entries) {
        // Offsets are noted while writing because the directory follows the entries. The first is
        // 8, just after the header; if that entry has 100 bytes and a trailer, the next starts at
        // 8 + 100 + 4 = 112, while the stated size stays 100.
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        append_bytes(out, entry.stored);
        if (entry.trailer) append_u32le(out, 26);
    }
    append_bytes(out, plan.beforeDirectory);
    const auto directory = static_cast<std::uint32_t>(out.size());
    for (std::size_t i = 0; i < plan.entries.size(); ++i) {
        const auto& entry = plan.entries[i];
        append_u32le(out, entry.offset.value_or(offsets[i]));
        append_u32le(out, entry.size.value_or(static_cast<std::uint32_t>(entry.stored.size())));
    }
    for (const auto& entry : plan.entries) {
        Bytes record = entry.nameBytes.value_or(to_bytes(entry.name));
        // Only a plain name gets the NUL, and its length counts it: "a.txt" gives 6. Replacement
        // bytes go out as they are.
        if (!entry.nameBytes) record.push_back(0);
        append_u32le(out, entry.nameLength.value_or(static_cast<std::uint32_t>(record.size())));
        append_bytes(out, record);
    }
    append_u32le(out, plan.footer.value_or(directory + plan.bias));
    return out;
}

Bytes gzip_member(ByteView payload, const MemberStyle& style) {
    z_stream stream{};
    // 15 selects the 32 KB window; adding 16 makes zlib write a gzip header and trailer instead of
    // its own.
    if (deflateInit2(&stream, style.level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    gz_header header{};
    header.os = style.os;
    // zlib keeps only pointers to the header and the name, so both must live until deflate has
    // written them. The copy also gives the non-const bytes that gz_header wants.
    std::string name = style.fileName;
    if (!name.empty()) header.name = reinterpret_cast<Bytef*>(name.data());
    deflateSetHeader(&stream, &header);
    // Room for the worst case, so that one deflate call with Z_FINISH can end the stream; any
    // result but Z_STREAM_END throws.
    Bytes member(deflateBound(&stream, static_cast<uLong>(payload.size())) + 32 + name.size());
    stream.next_in = const_cast<Bytef*>(payload.data());
    stream.avail_in = static_cast<uInt>(payload.size());
    stream.next_out = member.data();
    stream.avail_out = static_cast<uInt>(member.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    member.resize(stream.total_out);
    deflateEnd(&stream);
    return member;
}

namespace {

// Writes deflate bits: values least significant bit first, Huffman codes most significant first.
struct BitWriter {
    Bytes bytes;
    // 8 means the last byte is full, so the first bit put opens a new byte.
    int used = 8;
    void put(unsigned value, int bits) {
        for (int i = 0; i < bits; ++i) {
            if (used == 8) bytes.push_back(0), used = 0;
            bytes.back() |= static_cast<std::uint8_t>(((value >> i) & 1) << used++);
        }
    }
    void put_code(unsigned code, int bits) {
        for (int i = bits - 1; i >= 0; --i)
            put((code >> i) & 1, 1);
    }
};

}  // namespace

Bytes member_only_libdeflate_reads() {
    BitWriter bits;
    bits.put(1, 1);                      // last block
    bits.put(1, 2);                      // fixed codes
    bits.put_code(0x30 + 'a', 8);        // literal 'a'
    // Fixed codes for 280 and up start at 0xC0, so 286 becomes 0xC6; literals start at 0x30, which
    // made 'a' (0x61) 0x91 above.
    bits.put_code(0xC0 + 286 - 280, 8);  // length code 286
    bits.put_code(0, 5);                 // distance code 0: distance 1
    bits.put_code(0, 7);                 // end of block
    // One literal plus a copy of 258 makes the 259 bytes that the CRC and length below describe.
    const Bytes payload(259, 'a');
    Bytes member = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
    append_bytes(member, bits.bytes);
    append_u32le(member, static_cast<std::uint32_t>(
                             crc32(0, payload.data(), static_cast<uInt>(payload.size()))));
    append_u32le(member, static_cast<std::uint32_t>(payload.size()));
    return member;
}

// rawSize isn't checked against the members, so a caller can state a size that doesn't match them.
Bytes envelope_around(std::uint32_t rawSize, ByteView members) {
    Bytes out;
    append_u32le(out, rawSize);
    append_u32le(out, static_cast<std::uint32_t>(members.size()));
    append_bytes(out, members);
    return out;
}

Bytes envelope_of(ByteView payload) {
    return envelope_around(static_cast<std::uint32_t>(payload.size()), gzip_member(payload));
}

Bytes texture_payload(std::uint32_t magic, std::uint32_t fourCC, std::uint32_t width,
                      std::uint32_t height, ByteView pixels) {
    Bytes out;
    for (std::uint32_t value :
         {magic, fourCC, width, height, static_cast<std::uint32_t>(pixels.size()), 0u, 0u, 0u})
        append_u32le(out, value);
    append_bytes(out, pixels);
    return out;
}

Bytes extracted_file(ByteView payload) {
    const ExtractedFile file = payload_to_file(payload);
    Bytes out = file.header;
    append_bytes(out, file.body);
    return out;
}

Bytes sample_bytes(std::size_t size, std::uint32_t seed, bool compressible) {
    static const char* const kWords[] = {"texture ", "model ",  "sound ", "= 1;\n", "scale ",
                                         "// ",      "light\n", "0.25 ",  "{\n",    "}\n"};
    Bytes out;
    out.reserve(size);
    std::uint32_t state = seed * 2654435761u + 1;
    while (out.size() < size) {
        state = state * 1664525u + 1013904223u;
        if (compressible) {
            // The last word is cut at size. With seed 0 the first state is 1015568748; its upper
            // half, 15496, picks word 6, "light\n", so a size of 4 gives "ligh".
            for (const char* p = kWords[(state >> 16) % 10]; *p && out.size() < size; ++p)
                out.push_back(static_cast<std::uint8_t>(*p));
        } else {
            out.push_back(static_cast<std::uint8_t>(state >> 24));
        }
    }
    return out;
}

PakPlan plain_plan(std::initializer_list<std::pair<std::string, std::string>> entries) {
    PakPlan plan;
    for (const auto& [name, content] : entries)
        plan.entries.push_back({.name = name, .stored = to_bytes(content)});
    return plan;
}

void append_png_chunk(Bytes& png, const char* type, ByteView data) {
    const auto append_big_endian = [&](std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            png.push_back(static_cast<std::uint8_t>(value >> shift));
    };
    append_big_endian(static_cast<std::uint32_t>(data.size()));
    // The CRC starts here, past the length. This is an index because the inserts may move the
    // buffer; for the same reason data must not view png itself. type needs at least four
    // characters.
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    append_big_endian(
        static_cast<std::uint32_t>(crc32(0, &png[start], static_cast<uInt>(png.size() - start))));
}

Bytes to_bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

namespace {

void write_out(PakFileWriter& writer, ByteView bytes) {
    if (bytes.empty()) return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), writer.file.get()) != bytes.size())
        writer.failed = true;
    writer.position += bytes.size();
}

}  // namespace

std::optional<PakFileWriter> open_pak_file(const std::string& path, std::uint32_t count) {
    PakFileWriter writer;
    writer.file.reset(std::fopen(path.c_str(), "wb"));
    if (!writer.file) return std::nullopt;
    Bytes header;
    append_u32le(header, 1);
    // The count is fixed here, so exactly that many append_pak_entry calls must follow.
    append_u32le(header, count);
    write_out(writer, header);
    return writer;
}

bool append_pak_entry(PakFileWriter& writer, std::string name, ByteView stored, bool trailer) {
    // The 64-bit sum doesn't wrap at 4 GB, and the check comes before the write, so an entry that
    // doesn't fit adds no bytes.
    const std::uint64_t end = writer.position + stored.size() + (trailer ? 4 : 0);
    if (end > UINT32_MAX) writer.failed = true;
    if (writer.failed) return false;
    writer.offsets.push_back(static_cast<std::uint32_t>(writer.position));
    writer.sizes.push_back(static_cast<std::uint32_t>(stored.size()));
    writer.names.push_back(std::move(name));
    write_out(writer, stored);
    if (trailer) {
        Bytes marker;
        append_u32le(marker, 26);
        write_out(writer, marker);
    }
    return !writer.failed;
}

bool finish_pak_file(PakFileWriter& writer, std::uint32_t bias) {
    const auto directory = static_cast<std::uint32_t>(writer.position);
    Bytes out;
    for (std::size_t i = 0; i < writer.offsets.size(); ++i) {
        append_u32le(out, writer.offsets[i]);
        append_u32le(out, writer.sizes[i]);
    }
    for (const auto& name : writer.names) {
        append_u32le(out, static_cast<std::uint32_t>(name.size() + 1));
        append_bytes(out, to_bytes(name));
        out.push_back(0);
    }
    append_u32le(out, directory + bias);
    write_out(writer, out);
    // release gives up the file so that Closer won't close it again, and the result of fclose
    // reveals a late flush failure. The writer has no file afterwards, so nothing more may be
    // appended.
    if (std::fclose(writer.file.release()) != 0) writer.failed = true;
    return !writer.failed;
}

}  // namespace mirevolt::pakwriter

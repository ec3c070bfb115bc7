// decode_envelope (libdeflate, with zlib where libdeflate can't give zlib's answer) against
// zlib alone: for every input both give the same payload, or both call the envelope damaged.
//
// The input is taken as stored bytes, and also as the raw deflate data of a member built
// around it: a gzip header whose optional fields the first byte picks, the deflate data as
// far as a decoder reads it, and a trailer that fits what that decoder made of it, so that
// members get through to their end (a trailer from the input would almost never fit). The
// first byte also picks rawSize and what follows the member.
//
// One difference is allowed and checked to be no other: libdeflate decodes a few streams
// that zlib refuses although their meaning is plain (codes the format leaves unused, a code
// length repeat that runs past the last length, an unused Huffman codeword of a one-symbol
// code). No deflate writer makes them; only with a trailer forged to fit do they decode.
#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "codec/envelope.hpp"
#include "fuzz/fuzz_check.hpp"

namespace {

using namespace mirevolt;
using fuzz::require;

constexpr std::size_t kMaxOutput = 64 << 10;

struct Decoded {
    Bytes bytes;
    std::size_t used = 0;  // input bytes read
};

std::optional<Decoded> libdeflate_raw(ByteView data) {
    const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> decompressor(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    Decoded out;
    out.bytes.resize(kMaxOutput);
    std::size_t produced = 0;
    if (libdeflate_deflate_decompress_ex(decompressor.get(), data.data(), data.size(),
                                         out.bytes.data(), out.bytes.size(), &out.used,
                                         &produced) != LIBDEFLATE_SUCCESS)
        return std::nullopt;
    out.bytes.resize(produced);
    return out;
}

// zlib's inflate over `data` with the given window bits, to the stream's end; else its error.
std::optional<Decoded> zlib_inflate(ByteView data, int windowBits, std::string_view* error) {
    z_stream stream{};
    if (inflateInit2(&stream, windowBits) != Z_OK) return std::nullopt;
    Decoded out;
    out.bytes.resize(kMaxOutput);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.bytes.data();
    stream.avail_out = static_cast<uInt>(out.bytes.size());
    const int rc = inflate(&stream, Z_FINISH);
    if (error && stream.msg) *error = stream.msg;
    out.bytes.resize(stream.total_out);
    out.used = stream.total_in;
    inflateEnd(&stream);
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

// Why zlib refuses the first member of the envelope that it refuses, if it names a reason.
std::string_view zlib_refusal(const Bytes& stored) {
    if (stored.size() < 8) return {};
    ByteView region = ByteView(stored).subspan(
        8, std::min<std::size_t>(load_u32le(stored.data() + 4), stored.size() - 8));
    std::string_view error;
    while (region.size() >= 2 && region[0] == 0x1F && region[1] == 0x8B) {
        const auto member = zlib_inflate(region, 15 + 16, &error);
        if (!member) return error;
        region = region.subspan(member->used);
    }
    return {};
}

bool refused_only_by_zlib(const Bytes& stored) {
    const std::string_view reason = zlib_refusal(stored);
    for (const char* lenient : {"too many length or distance symbols", "invalid bit length repeat",
                                "invalid literal/length code", "invalid distance code"})
        if (reason == lenient) return true;
    return false;
}

void compare(const Bytes& stored) {
    const auto fast = decode_envelope(stored, true);
    const auto reference = decode_envelope_zlib(stored);
    if (fast == reference) return;
    require(fast && !reference && refused_only_by_zlib(stored),
            "decode_envelope and zlib alone give different results");
}

void append_u16(Bytes& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

Bytes to_bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// A gzip header; `fields` picks the optional fields.
Bytes gzip_header(unsigned fields) {
    static constexpr std::uint8_t kFlags[] = {0x00, 0x18, 0x04, 0x0A};
    const std::uint8_t flags = kFlags[fields & 3];
    Bytes out = {0x1F, 0x8B, 8, flags, 1, 2, 3, 4, 0, 3};
    if (flags & 0x04) {
        append_u16(out, 4);
        append_bytes(out, to_bytes("ab\x00\x00"));
    }
    if (flags & 0x08) append_bytes(out, Bytes{'n', 'a', 'm', 'e', 0});
    if (flags & 0x10) append_bytes(out, Bytes{'c', 0});
    if (flags & 0x02) append_u16(out, crc32(0, out.data(), static_cast<uInt>(out.size())) & 0xFFFF);
    return out;
}

// A member around `data`: deflate data as far as libdeflate (else zlib) reads it and a
// trailer that fits its output. `payload` gets that output; `rest` the data behind.
Bytes member_around(ByteView data, unsigned fields, Bytes& payload, ByteView& rest) {
    Bytes member = gzip_header(fields);
    auto decoded = libdeflate_raw(data);
    if (!decoded) decoded = zlib_inflate(data, -15, nullptr);
    if (!decoded) {
        append_bytes(member, data);  // damaged: both decoders have to say so
        payload.clear();
        rest = {};
        return member;
    }
    append_bytes(member, data.first(decoded->used));
    append_u32le(member, crc32(0, decoded->bytes.data(), static_cast<uInt>(decoded->bytes.size())));
    append_u32le(member, static_cast<std::uint32_t>(decoded->bytes.size()));
    payload = std::move(decoded->bytes);
    rest = data.subspan(decoded->used);
    return member;
}

Bytes envelope_over(std::size_t rawSize, const Bytes& member) {
    Bytes out;
    append_u32le(out, static_cast<std::uint32_t>(rawSize));
    append_u32le(out, static_cast<std::uint32_t>(member.size()));
    append_bytes(out, member);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes input(data, data + size);
    compare(input);
    if (size == 0) return 0;

    const unsigned control = data[0];
    Bytes payload;
    ByteView rest;
    Bytes member = member_around(ByteView(input).subspan(1), control, payload, rest);
    const std::size_t cut = (control >> 4) & 7;
    switch ((control >> 2) & 3) {
        case 0:  // exactly the member's payload
            compare(envelope_over(payload.size(), member));
            break;
        case 1:  // less than it delivers
            compare(envelope_over(payload.size() - std::min(cut, payload.size()), member));
            break;
        case 2:  // the data behind the member as bytes behind it, or the rawSize cut short
            append_bytes(member, rest);
            compare(envelope_over(payload.size() + rest.size() - (cut & 1), member));
            break;
        default: {  // two members, the second in every part of the payload
            const Bytes one = member;
            append_bytes(member, one);
            compare(envelope_over(2 * payload.size() - std::min(cut, payload.size()), member));
        }
    }
    return 0;
}

// Inputs for the envelope targets: any bytes taken as raw deflate data, wrapped in a gzip member
// whose trailer fits what a decoder made of them (a trailer from the input would almost never
// fit), so that members get through to their end. The first byte of a fuzz input picks the
// header's optional fields, rawSize and what follows the member.
#pragma once

#include <libdeflate.h>
#include <zlib.h>

#include <memory>
#include <optional>
#include <string_view>

#include "base/byte_io.hpp"

namespace mirevolt::fuzz {

constexpr std::size_t kMaxOutput = 64 << 10;

struct Decoded {
    Bytes bytes;
    std::size_t used = 0;  // input bytes read
};

inline std::optional<Decoded> libdeflate_raw(ByteView data) {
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
inline std::optional<Decoded> zlib_inflate(ByteView data, int windowBits, std::string_view* error) {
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

void append_u16(Bytes& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline Bytes to_bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// A gzip header; `fields` picks the optional fields.
inline Bytes gzip_header(unsigned fields) {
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
inline Bytes member_around(ByteView data, unsigned fields, Bytes& payload, ByteView& rest) {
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

inline Bytes envelope_over(std::size_t rawSize, const Bytes& member) {
    Bytes out;
    append_u32le(out, static_cast<std::uint32_t>(rawSize));
    append_u32le(out, static_cast<std::uint32_t>(member.size()));
    append_bytes(out, member);
    return out;
}

// The envelopes that one fuzz input stands for, after the input itself taken as stored bytes.
template <typename Check>
void for_each_envelope(ByteView input, Check check) {
    check(Bytes(input.begin(), input.end()));
    if (input.empty()) return;
    const unsigned control = input[0];
    Bytes payload;
    ByteView rest;
    Bytes member = member_around(input.subspan(1), control, payload, rest);
    const std::size_t cut = (control >> 4) & 7;
    switch ((control >> 2) & 3) {
        case 0:  // exactly the member's payload
            check(envelope_over(payload.size(), member));
            break;
        case 1:  // less than it delivers
            check(envelope_over(payload.size() - std::min(cut, payload.size()), member));
            break;
        case 2:  // the data behind the member as bytes behind it, or the rawSize cut short
            append_bytes(member, rest);
            check(envelope_over(payload.size() + rest.size() - (cut & 1), member));
            break;
        default: {  // two members, the second in every part of the payload
            const Bytes one = member;
            append_bytes(member, one);
            check(envelope_over(2 * payload.size() - std::min(cut, payload.size()), member));
        }
    }
}

}  // namespace mirevolt::fuzz

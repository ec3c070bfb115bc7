#include "codec/envelope.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace mirevolt {
namespace {

// zlib counts input and output in uInt (32 bits); buffers above that go in pieces.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

constexpr int kGzipWindowBits = 15 + 16;  // gzip wrapper only, no zlib-stream detection
// The member header every new envelope has: deflate, no flags, no time, no extra flags, OS 11.
constexpr std::array<std::uint8_t, 10> kMemberHeader = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 11};
constexpr std::size_t kMemberTrailerSize = 8;  // CRC-32, then the size modulo 2^32
constexpr int kCompressionLevel = 6;
// How many times its own size a member may declare and get its output allocated in one go.
constexpr std::size_t kTrustedRatio = 8;

struct Inflater {
    z_stream stream{};
    bool ready = false;
    Inflater() { ready = inflateInit2(&stream, kGzipWindowBits) == Z_OK; }
    ~Inflater() {
        if (ready) inflateEnd(&stream);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};

uInt piece(std::size_t left) {
    return static_cast<uInt>(std::min(left, kMaxPiece));
}

// The payload as it is delivered: grows with what inflate produces, never beyond `limit`.
struct Output {
    Bytes bytes;
    std::size_t filled = 0;
    std::size_t limit = 0;
    // Whether reading goes on in a full output's member until it delivers one more byte or
    // ends, as the whole payload needs; a shorter head stops as soon as it is full.
    bool readPastLimit = true;
    // Set when reading failed only because the input ended: more of it may still decode.
    bool cutShort = false;

    bool full() const { return filled == limit; }

    // A full buffer grows to the size that the input read so far projects for the whole
    // input (`used` of `total` bytes), so that uniform data needs one step; at least by half.
    void make_room(std::size_t used, std::size_t total) {
        if (filled < bytes.size() || full()) return;
        const std::uint64_t projected =
            std::uint64_t{filled} * total / std::max<std::size_t>(used, 1);
        const std::uint64_t grown = std::max<std::uint64_t>(
            {projected + projected / 8, bytes.size() + bytes.size() / 2, bytes.size() + 65536});
        bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(grown, limit)));
    }
};

// Inflates the gzip member at `start` of `region` to its end, CRC and length checked, or until
// it delivers a byte beyond the output's limit. Gives the position where reading stopped, or
// 0 when the member is damaged or cut short.
std::size_t inflate_member(z_stream& stream, ByteView region, std::size_t start, Output& out) {
    std::array<std::uint8_t, 16384> spill;
    if (inflateReset(&stream) != Z_OK) return 0;
    std::size_t in = start;
    for (;;) {
        if (out.full() && !out.readPastLimit) return in;
        out.make_room(in, region.size());
        const bool spilling = out.full();
        const uInt outPiece =
            spilling ? static_cast<uInt>(spill.size()) : piece(out.bytes.size() - out.filled);
        const uInt inPiece = piece(region.size() - in);
        stream.next_in = const_cast<Bytef*>(region.data() + in);
        stream.avail_in = inPiece;
        stream.next_out = spilling ? spill.data() : out.bytes.data() + out.filled;
        stream.avail_out = outPiece;
        const int rc = inflate(&stream, Z_NO_FLUSH);
        in += inPiece - stream.avail_in;
        if (rc == Z_STREAM_END) {
            if (!spilling) out.filled += outPiece - stream.avail_out;
            return in;
        }
        // Data beyond the payload's size: reading stops there, as the payload is complete. A
        // member that inflates to far more than it claims costs no more than its claim.
        if (spilling && stream.avail_out < outPiece) return in;
        if (!spilling) out.filled += outPiece - stream.avail_out;
        // A head complete before zlib met damage further on (it decodes ahead of the output
        // it has room for): the damage is not read, as it would not be from less input.
        if (out.full() && !out.readPastLimit) return in;
        // Z_BUF_ERROR here means no input is left: the member is cut short.
        if (rc != Z_OK) {
            out.cutShort = rc == Z_BUF_ERROR;
            return 0;
        }
    }
}

bool starts_gzip(ByteView bytes) {
    return bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B;
}

// Delivers the members of `region` one after another, then any other bytes behind the last
// member unchanged, until the output is full. False on a damaged member. When `region` is only
// the first part of the member bytes (`whole` false), bytes behind a member that may still
// begin another one end reading as cut short.
bool read_members(ByteView region, Output& out, bool whole = true) {
    Inflater inflater;
    if (!inflater.ready) return false;
    if (out.full() && !out.readPastLimit) return true;
    std::size_t pos = 0;
    do {
        pos = inflate_member(inflater.stream, region, pos, out);
        if (pos == 0) return false;
        if (!whole && !out.full() && region.size() - pos < 2) {
            out.cutShort = true;
            return false;
        }
    } while (!out.full() && starts_gzip(region.subspan(pos)));
    const std::size_t rest = std::min(region.size() - pos, out.limit - out.filled);
    out.bytes.resize(std::max(out.bytes.size(), out.filled + rest));
    if (rest > 0) std::memcpy(out.bytes.data() + out.filled, region.data() + pos, rest);
    out.filled += rest;
    return true;
}

// The sizes and the member of a compressed entry; empty when they are damaged.
std::optional<CompressedEnvelope> read_envelope(ByteView stored) {
    const auto rawSize = read_u32le(stored, 0);
    const auto memberSize = read_u32le(stored, 4);
    if (!rawSize || !memberSize || *memberSize > stored.size() - 8) return std::nullopt;
    const ByteView member = stored.subspan(8, *memberSize);
    if (!starts_gzip(member)) return std::nullopt;
    return CompressedEnvelope{*rawSize, *memberSize, member};
}

// The first `count` bytes of a compressed entry's payload; empty when the envelope is damaged
// as far as it is read. A head shorter than rawSize stops reading as soon as it is complete;
// the whole payload is read as the reader rules say (see Output::readPastLimit).
std::optional<Bytes> inflate_payload(const CompressedEnvelope& envelope, std::size_t count) {
    // Deflate data rarely shrinks below an eighth, so a rawSize up to 8 times the member is
    // allocated at once, with no copy as the output grows. Beyond that the data decides how
    // the output grows, so that a false rawSize can't make a large allocation.
    Output out;
    out.limit = std::min<std::size_t>(envelope.rawSize, count);
    out.readPastLimit = count >= envelope.rawSize;
    out.bytes.resize(std::min<std::size_t>(out.limit, kTrustedRatio * envelope.memberSize + 65536));
    if (!read_members(envelope.member, out) || !out.full()) return std::nullopt;
    out.bytes.resize(out.filled);
    return std::move(out.bytes);
}

struct CompressorFree {
    void operator()(libdeflate_compressor* compressor) const {
        libdeflate_free_compressor(compressor);
    }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;

struct DecompressorFree {
    void operator()(libdeflate_decompressor* decompressor) const {
        libdeflate_free_decompressor(decompressor);
    }
};
using Decompressor = std::unique_ptr<libdeflate_decompressor, DecompressorFree>;

// libdeflate skips a header CRC where zlib checks it.
bool has_header_crc(ByteView member) {
    constexpr std::uint8_t kFlagHeaderCrc = 0x02;
    return member.size() > 3 && (member[3] & kFlagHeaderCrc);
}

// The payload through libdeflate, read by the same rules as the zlib path: the members one
// after another, each into the output behind the last, then the bytes behind them. Empty
// wherever libdeflate can't be sure to give zlib's answer, and zlib decides: a member that
// libdeflate finds damaged or cut short, or that delivers more than the payload's size (zlib
// reads its first bytes), a header with a CRC, a payload that comes out short; and an empty
// payload, which has no buffer to hand libdeflate.
std::optional<Bytes> decode_with_libdeflate(ByteView member, std::size_t rawSize) {
    if (rawSize == 0) return std::nullopt;
    const Decompressor decompressor(libdeflate_alloc_decompressor());
    if (!decompressor) return std::nullopt;
    // Allocated as the zlib path allocates; a member that delivers more than that proves the
    // larger size, and the output grows fourfold for it up to rawSize.
    Bytes out(std::min(rawSize, kTrustedRatio * member.size() + 65536));
    std::size_t filled = 0;
    std::size_t pos = 0;
    do {
        const ByteView rest = member.subspan(pos);
        if (has_header_crc(rest)) return std::nullopt;
        std::size_t used = 0;
        std::size_t delivered = 0;
        libdeflate_result result;
        while ((result = libdeflate_gzip_decompress_ex(
                    decompressor.get(), rest.data(), rest.size(), out.data() + filled,
                    out.size() - filled, &used, &delivered)) == LIBDEFLATE_INSUFFICIENT_SPACE &&
               out.size() < rawSize)
            out.resize(std::min(rawSize, out.size() * 4));
        if (result != LIBDEFLATE_SUCCESS) return std::nullopt;
        filled += delivered;
        pos += used;
    } while (filled < rawSize && starts_gzip(member.subspan(pos)));
    const std::size_t behind = std::min(member.size() - pos, rawSize - filled);
    if (filled + behind < rawSize) return std::nullopt;
    out.resize(rawSize);
    if (behind > 0) std::memcpy(out.data() + filled, member.data() + pos, behind);
    return out;
}

}  // namespace

Bytes encode_envelope(ByteView payload) {
    // The empty payload's member is the fixed one: the header, a final empty fixed-Huffman
    // block (03 00), and a zero CRC-32 and size; 20 bytes.
    if (payload.empty()) {
        Bytes out(8 + kMemberHeader.size() + 2 + kMemberTrailerSize, 0);
        std::memcpy(out.data() + 8, kMemberHeader.data(), kMemberHeader.size());
        out[8 + kMemberHeader.size()] = 0x03;
        store_u32le(out.data() + 4, static_cast<std::uint32_t>(out.size() - 8));
        return out;
    }
    const Compressor compressor(libdeflate_alloc_compressor(kCompressionLevel));
    if (!compressor) return {};
    const std::size_t bound = libdeflate_deflate_compress_bound(compressor.get(), payload.size());
    const std::size_t start = 8 + kMemberHeader.size();
    Bytes out(start + bound + kMemberTrailerSize);
    std::memcpy(out.data() + 8, kMemberHeader.data(), kMemberHeader.size());
    const std::uint8_t* const in = payload.data();
    const std::size_t deflated = libdeflate_deflate_compress(compressor.get(), in, payload.size(),
                                                             out.data() + start, bound);
    if (deflated == 0) return {};
    const std::size_t end = start + deflated;
    store_u32le(out.data() + end,
                static_cast<std::uint32_t>(libdeflate_crc32(0, in, payload.size())));
    store_u32le(out.data() + end + 4, static_cast<std::uint32_t>(payload.size()));
    out.resize(end + kMemberTrailerSize);
    store_u32le(out.data(), static_cast<std::uint32_t>(payload.size()));
    store_u32le(out.data() + 4, static_cast<std::uint32_t>(out.size() - 8));
    return out;
}

std::optional<Bytes> decode_compressed_envelope(ByteView stored) {
    const auto envelope = read_envelope(stored);
    if (!envelope) return std::nullopt;
    auto payload = decode_with_libdeflate(envelope->member, envelope->rawSize);
    return payload ? std::move(payload) : inflate_payload(*envelope, SIZE_MAX);
}

std::optional<Bytes> decode_envelope(Bytes stored, bool compressed) {
    if (!compressed) return stored;
    return decode_compressed_envelope(stored);
}

std::optional<Bytes> decode_envelope_zlib(ByteView stored) {
    const auto envelope = read_envelope(stored);
    return envelope ? inflate_payload(*envelope, SIZE_MAX) : std::nullopt;
}

std::optional<Bytes> decode_payload_head(ByteView stored, bool compressed, std::size_t count) {
    if (!compressed) return Bytes(stored.begin(), stored.begin() + std::min(count, stored.size()));
    const auto envelope = read_envelope(stored);
    if (!envelope) return std::nullopt;
    if (auto head = inflate_payload(*envelope, count)) return head;
    // zlib refuses what libdeflate may still decode: the whole decode has the last word, so
    // that every command gives an entry the same verdict.
    auto payload = decode_compressed_envelope(stored);
    if (!payload) return std::nullopt;
    payload->resize(std::min(count, payload->size()));
    return payload;
}

PayloadHead read_payload_head(ByteView prefix, std::uint64_t storedSize, bool compressed,
                              std::size_t count) {
    const bool whole = prefix.size() >= storedSize;
    if (whole || !compressed) {
        if (!whole && prefix.size() < count) return {HeadStatus::needsMore, {}};
        auto head = decode_payload_head(prefix.first(static_cast<std::size_t>(
                                            std::min<std::uint64_t>(prefix.size(), storedSize))),
                                        compressed, count);
        return head ? PayloadHead{HeadStatus::complete, std::move(*head)}
                    : PayloadHead{HeadStatus::damaged, {}};
    }
    const auto rawSize = read_u32le(prefix, 0);
    const auto memberSize = read_u32le(prefix, 4);
    if (!rawSize || !memberSize || prefix.size() < 10) return {HeadStatus::needsMore, {}};
    if (*memberSize > storedSize - 8 || !starts_gzip(prefix.subspan(8)))
        return {HeadStatus::damaged, {}};
    if (prefix.size() - 8 >= *memberSize)
        return read_payload_head(prefix.first(8 + std::size_t{*memberSize}), 8 + *memberSize, true,
                                 count);
    Output out;
    out.limit = std::min<std::size_t>(*rawSize, count);
    out.readPastLimit = count >= *rawSize;
    out.bytes.resize(std::min<std::size_t>(out.limit, kTrustedRatio * prefix.size() + 65536));
    const bool read = read_members(prefix.subspan(8), out, false);
    if (read && out.full()) {
        out.bytes.resize(out.filled);
        return {HeadStatus::complete, std::move(out.bytes)};
    }
    // Cut short by the end of the prefix, or refused by zlib, whose verdict the whole decode
    // may overrule: either way, more of the stored bytes decide.
    return {read || out.cutShort ? HeadStatus::needsMore : HeadStatus::needsAll, {}};
}

}  // namespace mirevolt

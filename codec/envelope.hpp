// The compressed envelope of an entry: u32 rawSize, u32 memberSize, then one gzip member.
#pragma once

#include <cstdint>
#include <optional>

#include "base/byte_io.hpp"

namespace mirevolt {

struct CompressedEnvelope {
    std::uint32_t rawSize = 0;
    std::uint32_t memberSize = 0;
    ByteView member;
};

// Compresses `payload` into a complete envelope (the 8 size bytes, then the member), ready to
// be stored as an entry: libdeflate at level 6 over the whole payload, so that every build
// writes the same bytes. The member header is always 1F 8B 08 00 00 00 00 00 00 0B, the
// trailer the payload's CRC-32 and size. Empty only when libdeflate can't allocate its
// compressor (out of memory). An incompressible payload near 4 GiB gives
// an envelope above 4 GiB - 1 bytes, which no entry can hold: the caller checks the size.
Bytes encode_envelope(ByteView payload);

// Gives the payload of an entry from its stored bytes. An entry that is not compressed is its
// own payload. Empty when a compressed entry's envelope is damaged. Decodes with libdeflate,
// and with zlib wherever libdeflate can't give zlib's answer. One difference remains: deflate
// data that no writer makes (length code 286 or 287, distance code 30 or 31, more than 286 or
// 30 codes declared, a length repeat past the last length, the unused codeword of a one-symbol
// code), with a trailer forged to fit, decodes here where zlib alone calls it damaged.
std::optional<Bytes> decode_envelope(Bytes stored, bool compressed);

// decode_envelope of a compressed entry's stored bytes, read where they are (not copied).
std::optional<Bytes> decode_compressed_envelope(ByteView stored);

// decode_envelope's answer for a compressed entry worked out by zlib alone, the slower
// reference that the differential tests and the benchmarks hold decode_envelope against.
std::optional<Bytes> decode_envelope_zlib(ByteView stored);

// The first min(count, payload size) bytes of the payload, decoding only as much of the member
// as they need (for a texture's header, count 32). Wherever decode_envelope gives a payload,
// this gives its head. A head shorter than the payload may also come from an envelope that is
// damaged only further on (a bad CRC, say), as it is not read that far. Empty when the
// envelope is damaged as far as it has to be read.
// Where zlib refuses the member before the head is complete, the whole decode decides, so a
// head is missing only where decode_envelope would give nothing too.
std::optional<Bytes> decode_payload_head(ByteView stored, bool compressed, std::size_t count);

enum class HeadStatus {
    complete,   // the head is there
    damaged,    // the envelope is damaged as far as it has to be read
    needsMore,  // the prefix ends before the head: read more of the stored bytes
    needsAll,   // only the whole stored bytes can decide (zlib refused what libdeflate may not)
};

struct PayloadHead {
    HeadStatus status = HeadStatus::damaged;
    Bytes head;
};

// decode_payload_head from `prefix`, the first bytes of stored bytes `storedSize` long, so that
// a reader reads only what the head needs: a head that is complete or damaged here is what
// decode_payload_head gives for the whole stored bytes. A prefix as long as the stored bytes
// always gives complete or damaged.
PayloadHead read_payload_head(ByteView prefix, std::uint64_t storedSize, bool compressed,
                              std::size_t count);

}  // namespace mirevolt

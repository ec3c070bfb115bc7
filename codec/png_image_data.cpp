/*
 * Inflates a PNG's image data once, then answers reads of an equivalent file whose deflate blocks
 * are stored, without ever building that file in memory. The chunks are walked and checked first,
 * the zlib stream is gathered and inflated, and the result keeps the rows and the byte range that
 * the new IDAT chunks replace. Each later read works out from its offset alone which layer it
 * falls in: old file bytes, chunk frames, zlib framing or rows. Reads may therefore come in any
 * order, but need the same file bytes that were inflated.
 */
#include "codec/png_image_data.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace mirevolt {
namespace {

constexpr std::size_t kSignatureSize = 8;
constexpr std::size_t kChunkHead = 8;    // length and type
constexpr std::size_t kChunkFrame = 12;  // and the CRC behind the data
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFF;
constexpr std::size_t kZlibHeader = 2;
constexpr std::size_t kZlibTrailer = 4;
// A stored deflate block: a 5-byte header, then up to 65535 bytes as they are.
constexpr std::size_t kBlockHeader = 5;
constexpr std::size_t kStoredBlock = 65535;
// Each new IDAT chunk holds 1 MiB of the zlib stream (the last one the rest).
constexpr std::size_t kStoredChunk = std::size_t{1} << 20;

// Lets a unique_ptr free the decompressor on every return path of inflate_image_data.
struct DecompressorFree {
    void operator()(libdeflate_decompressor* decompressor) const {
        libdeflate_free_decompressor(decompressor);
    }
};

bool has_type(ByteView file, std::size_t chunk, const char* type) {
    return std::memcmp(file.data() + chunk + 4, type, 4) == 0;
}

bool crc_is_right(ByteView file, std::size_t chunk, std::uint32_t length) {
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // As libspng is told in fuzzing builds: fuzzed inputs rarely keep their CRCs right.
    (void)file, (void)chunk, (void)length;
    return true;
#else
    // The CRC covers the 4 type bytes and the data but not the length field, hence the start at 4
    // and the `length + 4` bytes.
    const std::uint32_t crc = libdeflate_crc32(0, file.data() + chunk + 4, length + 4);
    return crc == load_u32be(file.data() + chunk + kChunkHead + length);
#endif
}

// Where the IDAT chunks are and how many bytes of the zlib stream they hold.
struct DataChunks {
    std::size_t begin = 0;
    // One past the last IDAT chunk's CRC, so [begin, end) is the whole range that gets replaced.
    std::size_t end = 0;
    std::size_t count = 0;
    // Chunk data only, without the 12 bytes of frame around each chunk.
    std::size_t bytes = 0;
};

std::optional<DataChunks> find_data_chunks(ByteView file) {
    DataChunks data;
    std::size_t at = kSignatureSize;
    for (;;) {
        // Testing `file.size() < at` first keeps the subtraction from wrapping; the rest ensures
        // that an empty chunk fits, so length and type can be read.
        if (file.size() < at || file.size() - at < kChunkFrame) return std::nullopt;
        const std::uint32_t length = load_u32be(file.data() + at);
        // The order matters: the CRC check reads `length` bytes, so the length must be known to
        // fit first. The comparison subtracts from the file size, as adding to `length` could
        // overflow.
        if (length > kMaxChunkLength || file.size() - at - kChunkFrame < length ||
            !crc_is_right(file, at, length))
            return std::nullopt;
        const std::size_t next = at + kChunkFrame + length;
        if (has_type(file, at, "IEND")) break;
        if (has_type(file, at, "IDAT")) {
            // A chunk between two IDAT chunks would lie inside the replaced range and be lost, so
            // such a file is refused.
            if (data.count > 0 && data.end != at) return std::nullopt;
            if (data.count == 0) data.begin = at;
            data.end = next;
            data.count += 1;
            data.bytes += length;
        }
        at = next;
    }
    if (data.count == 0) return std::nullopt;
    return data;
}

// The zlib stream, with its IDAT chunks' data copied together where there are several.
ByteView zlib_stream(ByteView file, const DataChunks& data,
                     std::unique_ptr<std::uint8_t[]>& joined) {
    // A single chunk needs no copy, and the view points into the file. Otherwise it points into
    // `joined`, which the caller must keep alive; an empty view means that the allocation failed.
    if (data.count == 1) return file.subspan(data.begin + kChunkHead, data.bytes);
    joined.reset(new (std::nothrow) std::uint8_t[data.bytes]);
    if (!joined) return {};
    std::size_t filled = 0;
    for (std::size_t at = data.begin; at < data.end;) {
        const std::uint32_t length = load_u32be(file.data() + at);
        std::memcpy(joined.get() + filled, file.data() + at + kChunkHead, length);
        filled += length;
        at += kChunkFrame + length;
    }
    return {joined.get(), data.bytes};
}

std::size_t block_count(const InflatedImageData& data) {
    // Rounds up: 100000 bytes of rows take 2 blocks, of 65535 and 34465 bytes.
    return (data.rowsSize + kStoredBlock - 1) / kStoredBlock;
}

std::uint64_t blocks_end(const InflatedImageData& data) {
    return kZlibHeader + data.rowsSize + std::uint64_t{kBlockHeader} * block_count(data);
}

std::uint64_t zlib_size(const InflatedImageData& data) {
    return blocks_end(data) + kZlibTrailer;
}

std::uint64_t chunks_size(const InflatedImageData& data) {
    const std::uint64_t zlib = zlib_size(data);
    // One 12-byte frame for each started MiB of the stream. For 100000 bytes of rows the stream is
    // 2 + 100000 + 2 * 5 + 4 = 100016 bytes, and its one chunk takes 100028.
    return zlib + (zlib + kStoredChunk - 1) / kStoredChunk * kChunkFrame;
}

// Copies the bytes [at, at + size) of the zlib stream of stored blocks.
void read_zlib(const InflatedImageData& data, std::uint64_t at, std::uint8_t* out,
               std::size_t size) {
    // The caller keeps at + size within zlib_size, as the index into `adler32` is not checked.
    const std::uint64_t blocksEnd = blocks_end(data);
    while (size > 0) {
        std::size_t copied = 1;
        if (at < kZlibHeader) {
            *out = data.zlibHeader[at];
        } else if (at >= blocksEnd) {
            *out = data.adler32[at - blocksEnd];
        } else {
            // Only the last block can be short, so a plain division finds the block. With 100000
            // bytes of rows, offset 65542 gives block 1, within 0, first 65535 and length 34465.
            const std::uint64_t block = (at - kZlibHeader) / (kBlockHeader + kStoredBlock);
            const std::uint64_t within = (at - kZlibHeader) % (kBlockHeader + kStoredBlock);
            const std::uint64_t first = block * kStoredBlock;
            const auto length = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(kStoredBlock, data.rowsSize - first));
            if (within < kBlockHeader) {
                const bool last = block + 1 == block_count(data);
                // The final-block flag (type bits 0 mean stored), the length in little-endian
                // order, then its complement. A last block of 34465 bytes (0x86A1) gives 01 A1 86
                // 5E 79.
                const std::uint8_t header[kBlockHeader] = {
                    static_cast<std::uint8_t>(last), static_cast<std::uint8_t>(length),
                    static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(~length),
                    static_cast<std::uint8_t>(~length >> 8)};
                *out = header[within];
            } else {
                const std::uint64_t offset = within - kBlockHeader;
                copied = static_cast<std::size_t>(std::min<std::uint64_t>(size, length - offset));
                std::memcpy(out, data.rows.get() + first + offset, copied);
            }
        }
        at += copied;
        out += copied;
        size -= copied;
    }
}

// Copies the bytes [at, at + size) of the new IDAT chunks.
void read_chunks(const InflatedImageData& data, std::uint64_t at, std::uint8_t* out,
                 std::size_t size) {
    const std::uint64_t zlibSize = zlib_size(data);
    while (size > 0) {
        // The same division one layer up: each chunk but the last takes 1048588 bytes, so offset
        // 1048588 is the first byte of chunk 1, whose data starts at 1048576 in the stream.
        const std::uint64_t chunk = at / (kChunkFrame + kStoredChunk);
        const std::uint64_t within = at % (kChunkFrame + kStoredChunk);
        const std::uint64_t first = chunk * kStoredChunk;
        const auto length =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(kStoredChunk, zlibSize - first));
        std::size_t copied = 1;
        if (within < kChunkHead) {
            std::uint8_t head[kChunkHead] = {0, 0, 0, 0, 'I', 'D', 'A', 'T'};
            store_u32be(head, length);
            *out = head[within];
        } else if (within < kChunkHead + length) {
            copied = static_cast<std::size_t>(
                std::min<std::uint64_t>(size, kChunkHead + length - within));
            // Chunk and block borders don't line up, so read_zlib gets a stream offset and finds
            // the block itself.
            read_zlib(data, first + within - kChunkHead, out, copied);
        } else {
            *out = 0;  // the CRC, which is not checked
        }
        at += copied;
        out += copied;
        size -= copied;
    }
}

}  // namespace

std::optional<InflatedImageData> inflate_image_data(ByteView file, std::size_t rowsSize) {
    // Without rows there would be no stored block, and so none marked as final.
    const auto data =
        file.size() >= kSignatureSize && rowsSize > 0 ? find_data_chunks(file) : std::nullopt;
    // Ensures that the 2 header and 4 trailer bytes copied below lie inside the stream.
    if (!data || data->bytes < kZlibHeader + kZlibTrailer) return std::nullopt;
    std::unique_ptr<std::uint8_t[]> joined;
    const ByteView stream = zlib_stream(file, *data, joined);
    InflatedImageData inflated;
    inflated.rows.reset(new (std::nothrow) std::uint8_t[rowsSize]);
    const std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(
        libdeflate_alloc_decompressor());
    if (stream.empty() || !inflated.rows || !decompressor) return std::nullopt;
    std::size_t streamUsed = 0;
    std::size_t rowsMade = 0;
    const libdeflate_result result =
        libdeflate_zlib_decompress_ex(decompressor.get(), stream.data(), stream.size(),
                                      inflated.rows.get(), rowsSize, &streamUsed, &rowsMade);
    // Success alone isn't enough: since the sizes are asked for, libdeflate also succeeds with
    // fewer rows than expected or with bytes left over behind the stream.
    if (result != LIBDEFLATE_SUCCESS || streamUsed != stream.size() || rowsMade != rowsSize)
        return std::nullopt;
    inflated.rowsSize = rowsSize;
    inflated.begin = data->begin;
    inflated.end = data->end;
    std::copy_n(stream.begin(), kZlibHeader, inflated.zlibHeader.begin());
    // Adler-32 is taken over the inflated bytes, which stay the same, so the old checksum also
    // fits the stored blocks.
    std::copy_n(stream.end() - kZlibTrailer, kZlibTrailer, inflated.adler32.begin());
    return inflated;
}

std::uint64_t stored_file_size(ByteView file, const InflatedImageData& data) {
    return data.begin + chunks_size(data) + (file.size() - data.end);
}

bool read_stored_file(ByteView file, const InflatedImageData& data, std::uint64_t at,
                      std::uint8_t* out, std::size_t size) {
    const std::uint64_t total = stored_file_size(file, data);
    // Refuses the whole request before anything is written, without computing at + size, which
    // could overflow. The copies below rely on it for their bounds.
    if (at > total || total - at < size) return false;
    const std::uint64_t chunksEnd = data.begin + chunks_size(data);
    while (size > 0) {
        std::size_t copied = 0;
        if (at < data.begin) {
            copied = static_cast<std::size_t>(std::min<std::uint64_t>(size, data.begin - at));
            std::memcpy(out, file.data() + at, copied);
        } else if (at < chunksEnd) {
            copied = static_cast<std::size_t>(std::min<std::uint64_t>(size, chunksEnd - at));
            read_chunks(data, at - data.begin, out, copied);
        } else {
            copied = size;
            // Maps the offset back to the old file, where the bytes behind the last IDAT chunk
            // start at `data.end`.
            std::memcpy(out, file.data() + data.end + (at - chunksEnd), copied);
        }
        at += copied;
        out += copied;
        size -= copied;
    }
    return true;
}

}  // namespace mirevolt

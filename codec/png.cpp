#include "codec/png.hpp"

#include <libdeflate.h>
#include <spng.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace mirevolt {
namespace {

struct ContextFree {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

// The largest width or height the PNG format allows.
constexpr std::uint32_t kMaxSide = 0x7FFFFFFF;
// Ancillary chunks (text, colour profiles) are held in memory while the image is read.
constexpr std::size_t kMaxChunk = 16u << 20;
constexpr std::size_t kMaxChunkCache = 64u << 20;

PngFault unreadable(int error) {
    return {PngFault::Kind::unreadable, error};
}

// The bytes of one row of pixels as the file holds them, without its filter byte.
std::uint64_t row_bytes(std::uint32_t width, std::uint8_t colorType, std::uint8_t bitDepth) {
    unsigned channels = 1;
    if (colorType == SPNG_COLOR_TYPE_TRUECOLOR) channels = 3;
    if (colorType == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA) channels = 2;
    if (colorType == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA) channels = 4;
    return (std::uint64_t{width} * channels * bitDepth + 7) / 8;
}

std::uint64_t row_bytes(const spng_ihdr& header) {
    return row_bytes(header.width, header.color_type, header.bit_depth);
}

// Whether a file of `fileSize` bytes can hold the image's rows at all: deflate packs at most
// 1032 bytes into one, so a smaller file is cut short or forged, and is refused before its
// pixels are allocated.
bool can_hold_rows(const spng_ihdr& header, std::uint64_t fileSize) {
    return row_bytes(header) * header.height / 1032 <= fileSize;
}

}  // namespace

bool has_png_signature(ByteView file) {
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return file.size() >= 8 && std::equal(kSignature, kSignature + 8, file.begin());
}

namespace {

// Pictures are working files that a modder opens and saves again: written fast, by libdeflate
// at its lowest level, each row with the filter that leaves it the smallest bytes (of none,
// sub, up and Paeth), which keeps them smaller than zlib's default effort made them.
constexpr int kPictureCompressionLevel = 1;
// Image data in IDAT chunks of at most this many bytes.
constexpr std::size_t kMaxIdatChunk = std::size_t{1} << 20;

enum Filter : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kPaeth = 4 };

std::uint8_t paeth(int left, int up, int upLeft) {
    const int p = left + up - upLeft;
    const int pa = std::abs(p - left);
    const int pb = std::abs(p - up);
    const int pc = std::abs(p - upLeft);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(left);
    if (pb <= pc) return static_cast<std::uint8_t>(up);
    return static_cast<std::uint8_t>(upLeft);
}

// One row filtered with `filter` into `out`; `above` is the row above, or zeros.
void filter_row(Filter filter, const std::uint8_t* row, const std::uint8_t* above, std::size_t size,
                std::size_t pixelBytes, std::uint8_t* out) {
    for (std::size_t i = 0; i < size; ++i) {
        const int left = i >= pixelBytes ? row[i - pixelBytes] : 0;
        const int upLeft = i >= pixelBytes ? above[i - pixelBytes] : 0;
        int predicted = 0;
        if (filter == kSub) predicted = left;
        if (filter == kUp) predicted = above[i];
        if (filter == kPaeth) predicted = paeth(left, above[i], upLeft);
        out[i] = static_cast<std::uint8_t>(row[i] - predicted);
    }
}

// The sum of the filtered bytes taken as signed: the usual guess at what deflate packs best.
std::uint64_t filtered_cost(const std::uint8_t* filtered, std::size_t size) {
    std::uint64_t cost = 0;
    for (std::size_t i = 0; i < size; ++i)
        cost += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(filtered[i])));
    return cost;
}

// The image's rows as a PNG stream holds them: a filter byte, then the row filtered with it.
Bytes filtered_rows(const Image& image, std::size_t pixelBytes) {
    const std::size_t rowBytes = std::size_t{image.width} * pixelBytes;
    Bytes rows((rowBytes + 1) * image.height);
    Bytes pixels(rowBytes), above(rowBytes, 0), trial(rowBytes);
    for (std::size_t y = 0; y < image.height; ++y) {
        const std::uint8_t* rgba = image.rgba.data() + y * std::size_t{image.width} * 4;
        for (std::size_t x = 0; x < image.width; ++x)
            std::copy_n(rgba + x * 4, pixelBytes, &pixels[x * pixelBytes]);
        std::uint8_t* out = &rows[y * (rowBytes + 1)];
        std::uint64_t best = ~std::uint64_t{0};
        for (const Filter filter : {kNone, kSub, kUp, kPaeth}) {
            filter_row(filter, pixels.data(), above.data(), rowBytes, pixelBytes, trial.data());
            const std::uint64_t cost = filtered_cost(trial.data(), rowBytes);
            if (cost >= best) continue;
            best = cost;
            out[0] = filter;
            std::copy(trial.begin(), trial.end(), out + 1);
        }
        std::swap(pixels, above);
    }
    return rows;
}

void append_u32be(Bytes& out, std::uint32_t value) {
    const std::size_t at = out.size();
    out.resize(at + 4);
    store_u32be(&out[at], value);
}

void append_chunk(Bytes& png, const char (&type)[5], ByteView data) {
    append_u32be(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    append_u32be(png,
                 static_cast<std::uint32_t>(libdeflate_crc32(0, &png[start], png.size() - start)));
}

struct CompressorFree {
    void operator()(libdeflate_compressor* compressor) const {
        libdeflate_free_compressor(compressor);
    }
};

std::optional<Bytes> zlib_stream(ByteView rows) {
    const std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
        libdeflate_alloc_compressor(kPictureCompressionLevel));
    if (!compressor) return std::nullopt;
    Bytes stream(libdeflate_zlib_compress_bound(compressor.get(), rows.size()));
    const std::size_t size = libdeflate_zlib_compress(compressor.get(), rows.data(), rows.size(),
                                                      stream.data(), stream.size());
    if (size == 0) return std::nullopt;
    stream.resize(size);
    return stream;
}

}  // namespace

std::optional<Bytes> encode_png(const Image& image, bool withAlpha) {
    if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide)
        return std::nullopt;
    const std::size_t pixelBytes = withAlpha ? 4 : 3;
    const std::optional<Bytes> stream = zlib_stream(filtered_rows(image, pixelBytes));
    if (!stream) return std::nullopt;
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    png.reserve(png.size() + 25 + stream->size() + (stream->size() / kMaxIdatChunk + 1) * 12 + 12);
    Bytes header;
    append_u32be(header, image.width);
    append_u32be(header, image.height);
    // 8 bits per channel, RGB or RGBA, deflate, the standard filters, not interlaced.
    header.insert(header.end(), {8, static_cast<std::uint8_t>(withAlpha ? 6 : 2), 0, 0, 0});
    append_chunk(png, "IHDR", header);
    for (std::size_t at = 0; at < stream->size(); at += kMaxIdatChunk)
        append_chunk(png, "IDAT",
                     ByteView(*stream).subspan(at, std::min(kMaxIdatChunk, stream->size() - at)));
    append_chunk(png, "IEND", {});
    return png;
}

namespace {

// A decoder with the bounds that every file from outside gets.
Context reading_context() {
    Context context(spng_ctx_new(0));
    if (!context) return context;
    spng_set_image_limits(context.get(), kMaxSide, kMaxSide);
    spng_set_chunk_limits(context.get(), kMaxChunk, kMaxChunkCache);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // Fuzzed inputs rarely keep their chunks' CRCs right: past them, the fuzzer reaches the
    // decoding of the rows.
    spng_set_crc_action(context.get(), SPNG_CRC_USE, SPNG_CRC_USE);
#else
    spng_set_crc_action(context.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
#endif
    return context;
}

// The file handed to libspng in pieces. libspng forgives a file that ends inside IEND's CRC;
// a read past the end is remembered, so that such a file is refused as cut short.
struct FileReader {
    ByteView file;
    std::size_t at = 0;
    bool pastEnd = false;
};

int read_file(spng_ctx*, void* user, void* out, std::size_t size) {
    auto& reader = *static_cast<FileReader*>(user);
    if (size > reader.file.size() - reader.at) {
        reader.pastEnd = true;
        return SPNG_IO_EOF;
    }
    std::memcpy(out, reader.file.data() + reader.at, size);
    reader.at += size;
    return 0;
}

// What is wrong when there is no image, else none.
PngFault decode_png_into(ByteView file, std::uint64_t maxPixels, Image& image) {
    if (!has_png_signature(file)) return {PngFault::Kind::noSignature};
    Context context = reading_context();
    if (!context) return {PngFault::Kind::outOfMemory};
    FileReader reader{file};
    if (int error = spng_set_png_stream(context.get(), read_file, &reader); error != 0)
        return unreadable(error);
    spng_ihdr header{};
    if (int error = spng_get_ihdr(context.get(), &header); error != 0) return unreadable(error);
    const std::uint64_t pixels = std::uint64_t{header.width} * header.height;
    if (pixels > maxPixels)
        return {PngFault::Kind::tooLarge, 0, header.width, header.height, maxPixels};
    if (!can_hold_rows(header, file.size()))
        return {PngFault::Kind::cutShort, 0, header.width, header.height};
    size_t size = 0;
    if (int error = spng_decoded_image_size(context.get(), SPNG_FMT_RGBA8, &size); error != 0)
        return unreadable(error);
    image = Image{header.width, header.height, Bytes(size)};
    const int error =
        spng_decode_image(context.get(), image.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    if (error != 0) return unreadable(error);
    // The chunks after the image data are read up to IEND: their CRCs and the end are checked.
    if (int end = spng_decode_chunks(context.get()); end != 0) return unreadable(end);
    if (reader.pastEnd) return unreadable(SPNG_IO_EOF);
    return {};
}

}  // namespace

std::string png_library_error_text(int libraryError) {
    return spng_strerror(libraryError);
}

DecodedPng decode_png(ByteView file, std::uint64_t maxPixels) {
    Image image;
    const PngFault fault = decode_png_into(file, maxPixels, image);
    if (fault.kind != PngFault::Kind::none) return {std::nullopt, fault};
    return {std::move(image), {}};
}

}  // namespace mirevolt

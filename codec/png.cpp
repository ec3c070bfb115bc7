#include "codec/png.hpp"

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

struct BufferFree {
    void operator()(void* buffer) const { std::free(buffer); }
};

// The largest width or height the PNG format allows.
constexpr std::uint32_t kMaxSide = 0x7FFFFFFF;
// Ancillary chunks (text, colour profiles) are held in memory while the image is read.
constexpr std::size_t kMaxChunk = 16u << 20;
constexpr std::size_t kMaxChunkCache = 64u << 20;

std::string spng_reason(int error) {
    return std::string("PNG unreadable: ") + spng_strerror(error);
}

Bytes rgb_rows(const Image& image) {
    const std::size_t pixels = std::size_t{image.width} * image.height;
    Bytes rgb(pixels * 3);
    for (std::size_t i = 0; i < pixels; ++i)
        std::copy_n(&image.rgba[i * 4], 3, &rgb[i * 3]);
    return rgb;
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

std::optional<Bytes> encode_png(const Image& image, bool withAlpha) {
    Context context(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!context) return std::nullopt;
    spng_set_option(context.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr header{};
    header.width = image.width;
    header.height = image.height;
    header.bit_depth = 8;
    header.color_type = withAlpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
    if (spng_set_ihdr(context.get(), &header) != 0) return std::nullopt;
    const Bytes rgb = withAlpha ? Bytes{} : rgb_rows(image);
    const Bytes& rows = withAlpha ? image.rgba : rgb;
    if (spng_encode_image(context.get(), rows.data(), rows.size(), SPNG_FMT_PNG,
                          SPNG_ENCODE_FINALIZE) != 0)
        return std::nullopt;
    size_t size = 0;
    int error = 0;
    std::unique_ptr<void, BufferFree> buffer(spng_get_png_buffer(context.get(), &size, &error));
    if (!buffer || error != 0) return std::nullopt;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer.get());
    return Bytes(bytes, bytes + size);
}

namespace {

// Decodes the rows one by one, telling `rowsDone` after each.
int decode_rows(spng_ctx* ctx, Image& image, const PngRowsDone& rowsDone) {
    if (int error = spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGBA8,
                                      SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
        error != 0)
        return error;
    const std::size_t rowBytes = std::size_t{image.width} * 4;
    for (;;) {
        spng_row_info row{};
        if (int error = spng_get_row_info(ctx, &row); error != 0) return error;
        if (row.row_num >= image.height) return SPNG_EOVERFLOW;
        const int error =
            spng_decode_row(ctx, image.rgba.data() + row.row_num * rowBytes, rowBytes);
        if (error != 0 && error != SPNG_EOI) return error;
        rowsDone(row.row_num + 1);
        if (error == SPNG_EOI) return 0;
    }
}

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

}  // namespace

std::string decode_png_into(ByteView file, std::uint64_t maxPixels, Image& image,
                            const PngRowsDone& rowsDone) {
    if (!has_png_signature(file)) return "not a PNG file (no PNG signature)";
    Context context = reading_context();
    if (!context) return "out of memory";
    FileReader reader{file};
    if (int error = spng_set_png_stream(context.get(), read_file, &reader); error != 0)
        return spng_reason(error);
    spng_ihdr header{};
    if (int error = spng_get_ihdr(context.get(), &header); error != 0) return spng_reason(error);
    const std::uint64_t pixels = std::uint64_t{header.width} * header.height;
    if (pixels > maxPixels)
        return "PNG of " + std::to_string(header.width) + "x" + std::to_string(header.height) +
               " pixels is too large (at most " + std::to_string(maxPixels) + " pixels)";
    if (!can_hold_rows(header, file.size()))
        return "PNG cut short: its " + std::to_string(header.width) + "x" +
               std::to_string(header.height) + " pixels can't be in so few bytes";
    size_t size = 0;
    if (int error = spng_decoded_image_size(context.get(), SPNG_FMT_RGBA8, &size); error != 0)
        return spng_reason(error);
    const bool interlaced = header.interlace_method != SPNG_INTERLACE_NONE;
    image = Image{header.width, header.height, Bytes(size)};
    // An interlaced file fills every row again in each pass: its rows are whole only at the end.
    const bool byRows = !interlaced && rowsDone;
    const int error = byRows ? decode_rows(context.get(), image, rowsDone)
                             : spng_decode_image(context.get(), image.rgba.data(), size,
                                                 SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    if (error != 0) return spng_reason(error);
    // The chunks after the image data are read up to IEND: their CRCs and the end are checked.
    if (int end = spng_decode_chunks(context.get()); end != 0) return spng_reason(end);
    if (reader.pastEnd) return spng_reason(SPNG_IO_EOF);
    if (!byRows && rowsDone) rowsDone(image.height);
    return {};
}

DecodedPng decode_png(ByteView file, std::uint64_t maxPixels) {
    Image image;
    std::string why = decode_png_into(file, maxPixels, image, {});
    if (!why.empty()) return {std::nullopt, std::move(why)};
    return {std::move(image), {}};
}

}  // namespace mirevolt

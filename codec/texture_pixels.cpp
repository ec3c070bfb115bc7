/*
 * Turns texture payloads into RGBA pictures and answers questions about their pixels.
 * texture_layout is the gate: it reads the header, picks a pixel format and lists the levels, and
 * gives nothing unless the top level is all there. Decoding and the alpha test then index the
 * payload by that layout's offsets, so a layout has to be used with the payload it was made from.
 * Block formats pass through libsquish one 4x4 block at a time, while 24 and 32-bit rows are
 * copied directly. The comparisons at the end work on finished RGBA bytes and need no layout.
 */
#include "codec/texture_pixels.hpp"

#include <squish.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace mirevolt {
namespace {

// The magic settles the two uncompressed kinds first, so a FourCC in such a header is ignored.
// What passes both tests is S3TC, as read_texture_header accepts three magics.
std::optional<PixelFormat> pixel_format(const TextureHeader& header) {
    if (header.magic == kMagicBgr) return PixelFormat::bgr24;
    if (header.magic == kMagicAbgr) return PixelFormat::bgra32;
    if (header.fourCC == fourcc("DXT1")) return PixelFormat::dxt1;
    if (header.fourCC == fourcc("DXT3")) return PixelFormat::dxt3;
    if (header.fourCC == fourcc("DXT5")) return PixelFormat::dxt5;
    return std::nullopt;
}

int squish_flags(PixelFormat format) {
    switch (format) {
        case PixelFormat::dxt1:
            return squish::kDxt1;
        case PixelFormat::dxt3:
            return squish::kDxt3;
        // A 24 or 32-bit format would land here as well, so callers must pass a block format.
        default:
            return squish::kDxt5;
    }
}

std::vector<MipLevel> row_levels(const TextureHeader& header, std::uint32_t pixelBytes) {
    const std::uint64_t pixels = std::uint64_t{header.width} * header.height;
    // Dividing dataSize avoids multiplying the pixel count, which could pass 64 bits for huge
    // sizes. For example, 3x2 at 24 bits needs 18 bytes: 18 / 3 gives 6 pixels, just enough.
    if (pixels == 0 || pixels > header.dataSize / pixelBytes) return {};
    return {MipLevel{header.width, header.height, 0, pixels * pixelBytes}};
}

// Whether an RGBA picture of the level's size can be held in memory at all.
bool fits_in_memory(const MipLevel& level) {
    const std::uint64_t pixels = std::uint64_t{level.width} * level.height;
    // RGBA takes four bytes a pixel. With a 32-bit size_t the limit is 1073741823 pixels, so
    // 32768x32768 is one pixel too many.
    return pixels <= std::numeric_limits<std::size_t>::max() / 4;
}

Image blank_image(const MipLevel& level) {
    Image image{level.width, level.height, {}};
    image.rgba.resize(std::size_t{level.width} * level.height * 4);
    return image;
}

void decode_blocks(PixelFormat format, ByteView data, Image& image) {
    const std::size_t bytes = block_bytes(format);
    const std::size_t blocksWide = (std::size_t{image.width} + 3) / 4;
    const std::size_t blocksHigh = (std::size_t{image.height} + 3) / 4;
    std::uint8_t block[64];
    for (std::size_t by = 0; by < blocksHigh; ++by) {
        for (std::size_t bx = 0; bx < blocksWide; ++bx) {
            decode_block(format, data.data() + (by * blocksWide + bx) * bytes, block);
            // Edge blocks are stored whole, but part of them may lie outside the image. At width 5
            // there are two blocks to a row, and the second gives one column; copying all four
            // would run into the next row.
            const std::size_t rows = std::min<std::size_t>(4, image.height - by * 4);
            const std::size_t columns = std::min<std::size_t>(4, image.width - bx * 4);
            for (std::size_t y = 0; y < rows; ++y) {
                std::uint8_t* out = image.rgba.data() + ((by * 4 + y) * image.width + bx * 4) * 4;
                std::memcpy(out, block + y * 16, columns * 4);
            }
        }
    }
}

// TGA order: blue, green, red (and alpha), rows from the bottom.
void decode_rows(PixelFormat format, ByteView data, Image& image) {
    const std::size_t pixelBytes = format == PixelFormat::bgr24 ? 3 : 4;
    const std::size_t rowBytes = std::size_t{image.width} * pixelBytes;
    for (std::size_t y = 0; y < image.height; ++y) {
        // The first output row is read from the last stored row, which turns the picture the right
        // way up.
        const std::uint8_t* in = data.data() + (image.height - 1 - y) * rowBytes;
        std::uint8_t* out = image.rgba.data() + y * std::size_t{image.width} * 4;
        for (std::size_t x = 0; x < image.width; ++x, in += pixelBytes, out += 4) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = pixelBytes == 4 ? in[3] : 255;
        }
    }
}

}  // namespace

std::uint32_t block_bytes(PixelFormat format) {
    switch (format) {
        case PixelFormat::dxt1:
            return 8;
        case PixelFormat::dxt3:
        case PixelFormat::dxt5:
            return 16;
        default:
            return 0;
    }
}

bool is_block_format(PixelFormat format) {
    return block_bytes(format) != 0;
}

void decode_block(PixelFormat format, const std::uint8_t* block, std::uint8_t rgba[64]) {
    squish::Decompress(rgba, block, squish_flags(format));
}

std::optional<TextureLayout> texture_layout(ByteView payload) {
    return texture_layout(payload, payload.size());
}

// Takes nothing but the header from `head`; whether the pixel data fits is judged by
// `payloadSize`. The layout can thus be made before the rest of the payload is loaded.
std::optional<TextureLayout> texture_layout(ByteView head, std::uint64_t payloadSize) {
    const auto header = read_texture_header(head, payloadSize);
    if (!header) return std::nullopt;
    const auto format = pixel_format(*header);
    if (!format) return std::nullopt;
    TextureLayout layout{*header, *format, {}};
    if (is_block_format(*format))
        layout.levels =
            block_levels(block_bytes(*format), header->width, header->height, header->dataSize);
    else
        layout.levels = row_levels(*header, *format == PixelFormat::bgr24 ? 3 : 4);
    // Levels shrink down the chain, so if the top one fits in memory, each lower one does too.
    if (layout.levels.empty() || !fits_in_memory(layout.levels.front())) return std::nullopt;
    return layout;
}

Image decode_level(const TextureLayout& layout, ByteView payload, std::size_t level) {
    // at() throws std::out_of_range for a level that the layout doesn't have.
    const MipLevel& where = layout.levels.at(level);
    const ByteView data = payload.subspan(kTextureHeaderSize + where.offset, where.size);
    Image image = blank_image(where);
    if (is_block_format(layout.format))
        decode_blocks(layout.format, data, image);
    else
        decode_rows(layout.format, data, image);
    return image;
}

std::optional<Image> decode_texture_top(ByteView payload) {
    const auto layout = texture_layout(payload);
    if (!layout) return std::nullopt;
    return decode_level(*layout, payload, 0);
}

std::vector<Image> decode_texture_levels(ByteView payload) {
    std::vector<Image> images;
    const auto layout = texture_layout(payload);
    if (!layout) return images;
    for (std::size_t level = 0; level < layout->levels.size(); ++level)
        images.push_back(decode_level(*layout, payload, level));
    return images;
}

bool dxt1_block_uses_transparency(const std::uint8_t* block, std::uint32_t columns,
                                  std::uint32_t rows) {
    // With colour 0 above colour 1 the block has four opaque colours and index 3 is one of them.
    // Equal colours count as the mode with transparency.
    if (load_u16le(block) > load_u16le(block + 2)) return false;
    const std::uint32_t indices = load_u32le(block + 4);
    for (std::uint32_t y = 0; y < rows; ++y)
        for (std::uint32_t x = 0; x < columns; ++x)
            if (((indices >> (2 * (y * 4 + x))) & 3u) == 3u) return true;
    return false;
}

bool texture_has_alpha(const TextureLayout& layout, ByteView payload) {
    if (layout.format == PixelFormat::bgr24) return false;
    if (layout.format != PixelFormat::dxt1) return true;
    const std::uint8_t* data = payload.data() + kTextureHeaderSize;
    // Pixels past the image's edge in its last blocks don't count: encoders mark them with
    // index 3 whatever they hold.
    for (const MipLevel& level : layout.levels) {
        const std::uint8_t* block = data + level.offset;
        for (std::uint32_t by = 0; by < (level.height + 3) / 4; ++by) {
            const std::uint32_t rows = std::min<std::uint32_t>(4, level.height - by * 4);
            for (std::uint32_t bx = 0; bx < (level.width + 3) / 4; ++bx, block += 8) {
                const std::uint32_t columns = std::min<std::uint32_t>(4, level.width - bx * 4);
                if (dxt1_block_uses_transparency(block, columns, rows)) return true;
            }
        }
    }
    return false;
}

bool same_visible_pixel(const std::uint8_t* a, const std::uint8_t* b) {
    return std::memcmp(a, b, 4) == 0 || (a[3] == 0 && b[3] == 0);
}

bool same_visible_pixels(ByteView a, ByteView b) {
    // Compares lengths, not shapes: a 2x8 and a 4x4 picture would pass, so the caller has to
    // compare width and height first.
    if (a.size() != b.size()) return false;
    for (std::size_t at = 0; at + 4 <= a.size(); at += 4)
        if (!same_visible_pixel(&a[at], &b[at])) return false;
    return true;
}

std::vector<std::uint8_t> changed_blocks(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height) return {};
    const std::uint32_t blocksWide = (a.width + 3) / 4;
    std::vector<std::uint8_t> changed(std::size_t{blocksWide} * ((a.height + 3) / 4), 0);
    for (std::uint32_t y = 0; y < a.height; ++y)
        for (std::uint32_t x = 0; x < a.width; ++x) {
            const std::size_t at = (std::size_t{y} * a.width + x) * 4;
            if (!same_visible_pixel(&a.rgba[at], &b.rgba[at]))
                changed[std::size_t{y / 4} * blocksWide + x / 4] = 1;
        }
    return changed;
}

}  // namespace mirevolt

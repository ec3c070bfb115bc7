// The pixels of texture payloads: which textures the tool can decode, where their mipmap
// levels lie, and each level as an RGBA picture. S3TC blocks are decoded by libsquish.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/byte_io.hpp"
#include "codec/image.hpp"
#include "codec/mipmaps.hpp"
#include "codec/texture.hpp"

namespace mirevolt {

enum class PixelFormat { dxt1, dxt3, dxt5, bgr24, bgra32 };

// A texture whose pixels the tool can decode: S3TC with FourCC "DXT1", "DXT3" or "DXT5" whose
// pixel data holds at least the top level, or a 24-bit or 32-bit texture whose pixel data
// holds all its rows. `levels` are the mipmap levels by the chain rule (one for 24 and 32
// bits); their offsets count from the start of the pixel data (payload offset 32).
struct TextureLayout {
    TextureHeader header;
    PixelFormat format = PixelFormat::dxt1;
    std::vector<MipLevel> levels;
};

// Bytes of one 4x4 block of a block format; 0 for 24 and 32 bits.
std::uint32_t block_bytes(PixelFormat format);
bool is_block_format(PixelFormat format);

// The 4x4 RGBA pixels of one block of a block format, row by row.
void decode_block(PixelFormat format, const std::uint8_t* block, std::uint8_t rgba[64]);

// Empty when the payload is no texture or its pixels can't be decoded.
std::optional<TextureLayout> texture_layout(ByteView payload);
// The same from the payload's first 32 bytes (`head`) and its size.
std::optional<TextureLayout> texture_layout(ByteView head, std::uint64_t payloadSize);

// The pixels of one level of a texture whose layout is `layout`; `payload` is the whole payload.
Image decode_level(const TextureLayout& layout, ByteView payload, std::size_t level);

// The top level of a texture payload; empty when texture_layout is.
std::optional<Image> decode_texture_top(ByteView payload);

// Every level the payload holds, from the top; empty when texture_layout is.
std::vector<Image> decode_texture_levels(ByteView payload);

// Whether the texture has alpha: DXT3, DXT5 and 32 bits always; DXT1 when one of its blocks
// uses the transparent colour (colour 0 <= colour 1 and an index of 3) for a pixel of the image.
bool texture_has_alpha(const TextureLayout& layout, ByteView payload);

// Whether two RGBA pixels look alike: the same bytes, or both fully transparent (alpha 0)
// whatever colour they carry, since colour under alpha 0 is never seen. Editors often clear it
// when they save, which is no edit.
bool same_visible_pixel(const std::uint8_t* a, const std::uint8_t* b);

// Whether two RGBA pictures of the same size look alike, pixel by pixel.
bool same_visible_pixels(ByteView a, ByteView b);

// Which 4x4 blocks of two pictures of one size hold a pixel that looks different
// (same_visible_pixel): one flag per block, row by row, (width + 3) / 4 blocks to a row.
// Empty when the sizes differ.
std::vector<std::uint8_t> changed_blocks(const Image& a, const Image& b);

// Whether one DXT1 block uses the transparent colour in its first `columns` x `rows` pixels.
bool dxt1_block_uses_transparency(const std::uint8_t* block, std::uint32_t columns,
                                  std::uint32_t rows);

}  // namespace mirevolt

// The mipmap levels of block-compressed pixel data: each level half the size of the one before
// (at least 1 pixel each way), stored one after another, each a whole number of 4x4 blocks.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/image.hpp"

namespace mirevolt {

struct MipLevel {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t offset = 0;  // from the start of the pixel data
    std::uint64_t size = 0;
};

// Bytes of a level of `width` x `height` pixels in 4x4 blocks of `blockBytes` bytes each.
std::uint64_t level_bytes(std::uint32_t blockBytes, std::uint32_t width, std::uint32_t height);

// The levels that `dataSize` bytes of pixel data hold: the chain down to 1x1 that fills them
// exactly where one does, else the longest chain that fits. Empty when not even the top level
// fits, or when the width or height is 0.
std::vector<MipLevel> block_levels(std::uint32_t blockBytes, std::uint32_t width,
                                   std::uint32_t height, std::uint64_t dataSize);

// The levels a texture of `width` x `height` pixels has when a full chain of at most
// `maxLevels` levels is made for it (at least 1).
std::vector<MipLevel> full_chain(std::uint32_t blockBytes, std::uint32_t width,
                                 std::uint32_t height, std::size_t maxLevels);

}  // namespace mirevolt

namespace mirevolt {

// How a mipmap level is made from the one above it.
enum class AlphaUse {
    blend,      // alpha is a blend: colour weighted by alpha, alpha averaged
    alphaTest,  // alpha is a test (DXT1's transparent colour): alpha becomes 0 or 255 so that
                // each level keeps the top level's share of opaque pixels
};

// The level below `above`: half its size (at least 1 pixel each way), each pixel the
// area-weighted mean of the pixels it covers, colour weighted by alpha so that transparent
// pixels don't darken the edges of opaque ones. `opaqueShare` is the top level's share of
// pixels with alpha of 128 or more, used by alphaTest.
Image next_mip_level(const Image& above, AlphaUse alphaUse, double opaqueShare);

// The share of pixels with alpha of 128 or more.
double opaque_share(const Image& image);

// Alpha becomes 0 or 255 at the threshold that keeps `share` of the pixels opaque.
void keep_opaque_share(Image& image, double share);

}  // namespace mirevolt

namespace mirevolt {

// A rectangle of a level's pixels: columns [left, right), rows [top, bottom).
struct PixelRect {
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t right = 0;
    std::uint32_t bottom = 0;

    bool empty() const { return left >= right || top >= bottom; }
    std::uint32_t width() const { return empty() ? 0 : right - left; }
    std::uint32_t height() const { return empty() ? 0 : bottom - top; }
    bool operator==(const PixelRect&) const = default;
};

PixelRect whole_rect(std::uint32_t width, std::uint32_t height);
// The smallest rectangle that holds both.
PixelRect unite(const PixelRect& a, const PixelRect& b);
// The rectangle widened to whole 4x4 blocks, within a level of `width` x `height`.
PixelRect block_rect(const PixelRect& rect, std::uint32_t width, std::uint32_t height);

// The level below `above`, of half its size (at least 1 pixel each way), its pixels not made
// yet: make_mip_rows makes them.
Image level_below(const Image& above);

// Makes the rows [firstRow, endRow) of `below` from `above` as next_mip_level does. Rows apart
// may be made at once.
void make_mip_rows(const Image& above, Image& below, std::uint32_t firstRow, std::uint32_t endRow);

}  // namespace mirevolt

namespace mirevolt {

// Which pixels of a level changed: 1 per changed pixel of the whole level, and the bounds of
// those marked (empty when none is).
struct ChangedPixels {
    std::vector<std::uint8_t> marks;
    PixelRect bounds;
};

// Which pixels of the level below a level of `width` x `height` change when the pixels marked
// in `above` change: those whose area covers a marked pixel.
ChangedPixels changed_below(const ChangedPixels& above, std::uint32_t width, std::uint32_t height);

}  // namespace mirevolt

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

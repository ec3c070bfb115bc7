#include "codec/mipmaps.hpp"

#include <algorithm>

namespace mirevolt {
namespace {

std::uint32_t half(std::uint32_t size) {
    return std::max<std::uint32_t>(1, size / 2);
}

}  // namespace

std::uint64_t level_bytes(std::uint32_t blockBytes, std::uint32_t width, std::uint32_t height) {
    return (std::uint64_t{width} + 3) / 4 * ((std::uint64_t{height} + 3) / 4) * blockBytes;
}

std::vector<MipLevel> block_levels(std::uint32_t blockBytes, std::uint32_t width,
                                   std::uint32_t height, std::uint64_t dataSize) {
    std::vector<MipLevel> levels;
    if (width == 0 || height == 0) return levels;
    std::uint64_t used = 0;
    for (;;) {
        const std::uint64_t size = level_bytes(blockBytes, width, height);
        if (size > dataSize - used) return levels;
        levels.push_back({width, height, used, size});
        used += size;
        if (used == dataSize || (width == 1 && height == 1)) return levels;
        width = half(width);
        height = half(height);
    }
}

std::vector<MipLevel> full_chain(std::uint32_t blockBytes, std::uint32_t width,
                                 std::uint32_t height, std::size_t maxLevels) {
    std::vector<MipLevel> levels;
    std::uint64_t used = 0;
    for (;;) {
        const std::uint64_t size = level_bytes(blockBytes, width, height);
        levels.push_back({width, height, used, size});
        used += size;
        if (levels.size() >= maxLevels || (width <= 1 && height <= 1)) return levels;
        width = half(width);
        height = half(height);
    }
}

}  // namespace mirevolt

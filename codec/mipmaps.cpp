#include "codec/mipmaps.hpp"

#include <algorithm>
#include <cmath>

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

namespace mirevolt {
namespace {

struct Tap {
    std::uint32_t first = 0;
    std::vector<float> weights;  // for pixels first, first + 1, ...
};

// For each pixel of a row of `to` pixels, the pixels of `from` that it covers and how much.
std::vector<Tap> area_taps(std::uint32_t from, std::uint32_t to) {
    std::vector<Tap> taps(to);
    const double scale = double(from) / to;
    for (std::uint32_t x = 0; x < to; ++x) {
        const double begin = x * scale;
        const double end = (x + 1) * scale;
        Tap& tap = taps[x];
        tap.first = static_cast<std::uint32_t>(begin);
        for (std::uint32_t s = tap.first; s < from && s < end; ++s) {
            const double covered = std::min<double>(end, s + 1) - std::max<double>(begin, s);
            tap.weights.push_back(static_cast<float>(covered / scale));
        }
    }
    return taps;
}

std::uint8_t to_byte(float value) {
    return static_cast<std::uint8_t>(std::clamp(value + 0.5f, 0.0f, 255.0f));
}

// Alpha becomes 0 or 255 at the threshold that keeps `share` of the pixels opaque.
void keep_opaque_share(Image& image, double share) {
    std::uint64_t counts[256] = {};
    const std::size_t pixels = std::size_t{image.width} * image.height;
    for (std::size_t i = 0; i < pixels; ++i)
        ++counts[image.rgba[i * 4 + 3]];
    const double wanted = share * pixels;
    // The threshold t (pixels with alpha >= t are opaque) whose count is nearest the share.
    unsigned best = 256;
    double bestMiss = wanted;
    std::uint64_t atOrAbove = 0;
    for (unsigned t = 256; t-- > 1;) {
        atOrAbove += counts[t];
        const double miss = std::abs(double(atOrAbove) - wanted);
        if (miss < bestMiss) {
            bestMiss = miss;
            best = t;
        }
    }
    for (std::size_t i = 0; i < pixels; ++i)
        image.rgba[i * 4 + 3] = image.rgba[i * 4 + 3] >= best ? 255 : 0;
}

}  // namespace

double opaque_share(const Image& image) {
    const std::size_t pixels = std::size_t{image.width} * image.height;
    if (pixels == 0) return 0;
    std::size_t opaque = 0;
    for (std::size_t i = 0; i < pixels; ++i)
        opaque += image.rgba[i * 4 + 3] >= 128;
    return double(opaque) / pixels;
}

Image next_mip_level(const Image& above, AlphaUse alphaUse, double opaqueShare) {
    Image below{half(above.width), half(above.height), {}};
    below.rgba.resize(std::size_t{below.width} * below.height * 4);
    const auto columns = area_taps(above.width, below.width);
    const auto rows = area_taps(above.height, below.height);
    for (std::uint32_t y = 0; y < below.height; ++y) {
        const Tap& row = rows[y];
        for (std::uint32_t x = 0; x < below.width; ++x) {
            const Tap& column = columns[x];
            float weighted[3] = {0, 0, 0};
            float plain[3] = {0, 0, 0};
            float alpha = 0;
            for (std::size_t j = 0; j < row.weights.size(); ++j) {
                const std::uint8_t* line =
                    above.rgba.data() + (std::size_t{row.first} + j) * above.width * 4;
                for (std::size_t i = 0; i < column.weights.size(); ++i) {
                    const std::uint8_t* p = line + (std::size_t{column.first} + i) * 4;
                    const float w = row.weights[j] * column.weights[i];
                    const float wa = w * p[3];
                    for (int c = 0; c < 3; ++c) {
                        weighted[c] += wa * p[c];
                        plain[c] += w * p[c];
                    }
                    alpha += wa;
                }
            }
            std::uint8_t* out = below.rgba.data() + (std::size_t{y} * below.width + x) * 4;
            for (int c = 0; c < 3; ++c)
                out[c] = to_byte(alpha > 0 ? weighted[c] / alpha : plain[c]);
            out[3] = to_byte(alpha);
        }
    }
    if (alphaUse == AlphaUse::alphaTest) keep_opaque_share(below, opaqueShare);
    return below;
}

}  // namespace mirevolt

namespace mirevolt {

std::vector<std::uint8_t> changed_below(const std::vector<std::uint8_t>& above, std::uint32_t width,
                                        std::uint32_t height) {
    const std::uint32_t belowWidth = half(width);
    const std::uint32_t belowHeight = half(height);
    const auto columns = area_taps(width, belowWidth);
    const auto rows = area_taps(height, belowHeight);
    std::vector<std::uint8_t> below(std::size_t{belowWidth} * belowHeight, 0);
    for (std::uint32_t y = 0; y < belowHeight; ++y) {
        for (std::uint32_t x = 0; x < belowWidth; ++x) {
            bool changed = false;
            for (std::size_t j = 0; j < rows[y].weights.size() && !changed; ++j) {
                const std::size_t line = (std::size_t{rows[y].first} + j) * width;
                for (std::size_t i = 0; i < columns[x].weights.size(); ++i)
                    changed = changed || above[line + columns[x].first + i] != 0;
            }
            below[std::size_t{y} * belowWidth + x] = changed;
        }
    }
    return below;
}

}  // namespace mirevolt

/*
 * Works out the sizes and offsets of 4x4-block mip chains, makes each smaller level from the one
 * above it by area averaging, and tracks which pixels and blocks a change touches. Everything
 * halves sizes through one helper, so the level layout, the pixels and the change marks agree on
 * dimensions. Resampling and change tracking also share the same per-axis tables of covered
 * pixels, so a pixel is marked exactly when its mean reads a marked one. For alpha-tested images,
 * the threshold step runs after a level's rows are complete.
 */
#include "codec/mipmaps.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace mirevolt {
namespace {

std::uint32_t half(std::uint32_t size) {
    return std::max<std::uint32_t>(1, size / 2);
}

}  // namespace

std::uint64_t level_bytes(std::uint32_t blockBytes, std::uint32_t width, std::uint32_t height) {
    // Each side is rounded up to whole blocks, in 64 bits so that adding 3 can't wrap: 5x3 pixels
    // with 8-byte blocks are 2 * 1 blocks, 16 bytes.
    return (std::uint64_t{width} + 3) / 4 * ((std::uint64_t{height} + 3) / 4) * blockBytes;
}

std::vector<MipLevel> block_levels(std::uint32_t blockBytes, std::uint32_t width,
                                   std::uint32_t height, std::uint64_t dataSize) {
    std::vector<MipLevel> levels;
    if (width == 0 || height == 0) return levels;
    std::uint64_t used = 0;
    for (;;) {
        const std::uint64_t size = level_bytes(blockBytes, width, height);
        // `used` never exceeds `dataSize` here, so the subtraction can't wrap.
        if (size > dataSize - used) return levels;
        levels.push_back({width, height, used, size});
        used += size;
        // An exact fill ends the chain early. At 8x8 with 8-byte blocks the sizes run 32, 8, 8, 8:
        // 40 bytes give two levels, 56 give all four, and 60 also give four with the last 4 bytes
        // unused.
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
        // Checked after the push, so even a `maxLevels` of 0 gives the top level.
        if (levels.size() >= maxLevels || (width <= 1 && height <= 1)) return levels;
        width = half(width);
        height = half(height);
    }
}

}  // namespace mirevolt

namespace mirevolt {
namespace {

// A pixel of a level covers parts of at most 4 pixels of the level above each way: the
// level above is at most 3 times as large (3 pixels halve to 1).
constexpr std::size_t kMaxTaps = 4;

struct Tap {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    std::array<float, kMaxTaps> weights{};  // for pixels first, first + 1, ...
};

// For each pixel of a row of `to` pixels, the pixels of `from` that it covers and how much.
std::vector<Tap> area_taps(std::uint32_t from, std::uint32_t to) {
    std::vector<Tap> taps(to);
    // Going from 5 to 2 pixels the scale is 2.5: pixel 0 takes pixels 0, 1 and half of 2 (weights
    // 0.4, 0.4, 0.2), pixel 1 the other half of 2, then 3 and 4 (0.2, 0.4, 0.4). The weights of a
    // pixel add up to about 1.
    const double scale = double(from) / to;
    for (std::uint32_t x = 0; x < to; ++x) {
        const double begin = x * scale;
        const double end = (x + 1) * scale;
        Tap& tap = taps[x];
        tap.first = static_cast<std::uint32_t>(begin);
        // `s < from` keeps a rounded-up `end` from reaching past the row, and the count limit
        // keeps writes inside `weights`.
        for (std::uint32_t s = tap.first; s < from && s < end && tap.count < kMaxTaps; ++s) {
            const double covered = std::min<double>(end, s + 1) - std::max<double>(begin, s);
            tap.weights[tap.count++] = static_cast<float>(covered / scale);
        }
    }
    return taps;
}

std::uint8_t to_byte(float value) {
    // Adding 0.5 makes the truncating cast round to nearest; the clamp comes first because
    // converting an out-of-range float is undefined.
    return static_cast<std::uint8_t>(std::clamp(value + 0.5f, 0.0f, 255.0f));
}

// One pixel of the level below: the area-weighted mean of the pixels it covers, colour
// weighted by alpha.
void make_pixel(const Image& above, const Tap& row, const Tap& column, std::uint8_t* out) {
    // Two colour sums are kept: the alpha-weighted one gives the result, and the plain one stands
    // in where every covered pixel has alpha 0 and the division would be by zero.
    float weighted[3] = {0, 0, 0};
    float plain[3] = {0, 0, 0};
    float alpha = 0;
    for (std::uint32_t j = 0; j < row.count; ++j) {
        const std::uint8_t* line =
            above.rgba.data() + ((std::size_t{row.first} + j) * above.width + column.first) * 4;
        for (std::uint32_t i = 0; i < column.count; ++i) {
            const std::uint8_t* p = line + std::size_t{i} * 4;
            const float w = row.weights[j] * column.weights[i];
            // Alpha stays in 0 to 255, since the scale cancels in the division. Red 200 at alpha
            // 255 beside red 0 at alpha 0, half each, sums to 25500 over 127.5: red stays 200 and
            // alpha becomes 128.
            const float wa = w * p[3];
            for (int c = 0; c < 3; ++c) {
                weighted[c] += wa * p[c];
                plain[c] += w * p[c];
            }
            alpha += wa;
        }
    }
    for (int c = 0; c < 3; ++c)
        out[c] = to_byte(alpha > 0 ? weighted[c] / alpha : plain[c]);
    out[3] = to_byte(alpha);
}

}  // namespace

void keep_opaque_share(Image& image, double share) {
    std::uint64_t counts[256] = {};
    const std::size_t pixels = std::size_t{image.width} * image.height;
    for (std::size_t i = 0; i < pixels; ++i)
        ++counts[image.rgba[i * 4 + 3]];
    const double wanted = share * pixels;
    // The threshold t (pixels with alpha >= t are opaque) whose count is nearest the share.
    unsigned best = 256;
    // The starting miss is that of threshold 256, where no pixel is opaque.
    double bestMiss = wanted;
    std::uint64_t atOrAbove = 0;
    // Runs from 255 down to 1, so alpha 0 never becomes opaque. For alphas 0, 100, 200, 255 and a
    // share of 0.5, two pixels are wanted and 200 is chosen; on a tie the higher threshold stays.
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

double opaque_share(const Image& image) {
    const std::size_t pixels = std::size_t{image.width} * image.height;
    if (pixels == 0) return 0;
    std::size_t opaque = 0;
    for (std::size_t i = 0; i < pixels; ++i)
        opaque += image.rgba[i * 4 + 3] >= 128;
    return double(opaque) / pixels;
}

Image next_mip_level(const Image& above, AlphaUse alphaUse, double opaqueShare) {
    Image below = level_below(above);
    make_mip_rows(above, below, 0, below.height);
    // The threshold depends on the alpha counts of the whole level, so it can't be applied to
    // separate runs of rows.
    if (alphaUse == AlphaUse::alphaTest) keep_opaque_share(below, opaqueShare);
    return below;
}

Image level_below(const Image& above) {
    Image below{half(above.width), half(above.height), {}};
    below.rgba.resize(std::size_t{below.width} * below.height * 4);
    return below;
}

void make_mip_rows(const Image& above, Image& below, std::uint32_t firstRow, std::uint32_t endRow) {
    // The tables come from the full sizes, not the row range, so splitting a level into runs gives
    // the same pixels as one call.
    const auto columns = area_taps(above.width, below.width);
    const auto rows = area_taps(above.height, below.height);
    for (std::uint32_t y = firstRow; y < std::min(endRow, below.height); ++y) {
        std::uint8_t* out = below.rgba.data() + std::size_t{y} * below.width * 4;
        for (std::uint32_t x = 0; x < below.width; ++x, out += 4)
            make_pixel(above, rows[y], columns[x], out);
    }
}

}  // namespace mirevolt

namespace mirevolt {

PixelRect whole_rect(std::uint32_t width, std::uint32_t height) {
    return {0, 0, width, height};
}

PixelRect unite(const PixelRect& a, const PixelRect& b) {
    // An empty rectangle is skipped, or its zero corner would stretch the union to the origin.
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

PixelRect block_rect(const PixelRect& rect, std::uint32_t width, std::uint32_t height) {
    if (rect.empty()) return {};
    // Rounds an end up to a multiple of 4, then cuts it at the level's edge: in a level 6 wide, an
    // end of 5 becomes 8, then 6.
    const auto up = [](std::uint32_t end, std::uint32_t size) {
        return static_cast<std::uint32_t>(
            std::min<std::uint64_t>(size, (std::uint64_t{end} + 3) / 4 * 4));
    };
    return {rect.left / 4 * 4, rect.top / 4 * 4, up(rect.right, width), up(rect.bottom, height)};
}

}  // namespace mirevolt

namespace mirevolt {
namespace {

// The pixels of a row of `to` that may cover one of the pixels [first, end) of a row of
// `from`, with a pixel to spare each way.
std::pair<std::uint32_t, std::uint32_t> span_below(std::uint32_t first, std::uint32_t end,
                                                   std::uint32_t from, std::uint32_t to) {
    // Only narrows the search, so it may be too wide but must not be too narrow. From 5 to 2, the
    // range [2, 3) gives low 0 and high 3, cut to [0, 2): both pixels do cover pixel 2. `from`
    // must not be 0.
    const std::uint64_t low = std::uint64_t{first} * to / from;
    const std::uint64_t high = std::uint64_t{end} * to / from + 2;
    return {static_cast<std::uint32_t>(low > 0 ? low - 1 : 0),
            static_cast<std::uint32_t>(std::min<std::uint64_t>(high, to))};
}

}  // namespace

ChangedPixels changed_below(const ChangedPixels& above, std::uint32_t width, std::uint32_t height) {
    const std::uint32_t belowWidth = half(width);
    const std::uint32_t belowHeight = half(height);
    // The marks are sized for the whole level even when nothing changed, so the result can be
    // passed on as the next level's `above`.
    ChangedPixels below{std::vector<std::uint8_t>(std::size_t{belowWidth} * belowHeight, 0), {}};
    if (above.bounds.empty()) return below;
    const auto columns = area_taps(width, belowWidth);
    const auto rows = area_taps(height, belowHeight);
    const auto [left, right] = span_below(above.bounds.left, above.bounds.right, width, belowWidth);
    const auto [top, bottom] =
        span_below(above.bounds.top, above.bounds.bottom, height, belowHeight);
    for (std::uint32_t y = top; y < bottom; ++y) {
        for (std::uint32_t x = left; x < right; ++x) {
            bool changed = false;
            for (std::uint32_t j = 0; j < rows[y].count && !changed; ++j) {
                const std::size_t line = (std::size_t{rows[y].first} + j) * width;
                // `above.marks` is indexed with `width` as its row length, so it must match the
                // size passed in.
                for (std::uint32_t i = 0; i < columns[x].count; ++i)
                    changed = changed || above.marks[line + columns[x].first + i] != 0;
            }
            if (!changed) continue;
            below.marks[std::size_t{y} * belowWidth + x] = 1;
            below.bounds = unite(below.bounds, {x, y, x + 1, y + 1});
        }
    }
    return below;
}

}  // namespace mirevolt

#include "codec/texture_pixels.hpp"

#include <gtest/gtest.h>
#include <squish.h>

#include "codec/png.hpp"
#include "tools/pak_writer.hpp"

namespace mirevolt {
namespace {

using pakwriter::sample_bytes;
using pakwriter::texture_payload;

TEST(BlockLevels, CountsTheChainThatFillsThePixelData) {
    struct Case {
        std::uint32_t blockBytes, width, height;
        std::uint64_t dataSize;
        std::size_t levels;
    };
    const Case cases[] = {
        {8, 16, 16, 128 + 32 + 8 + 8 + 8, 5},  // 16, 8, 4, 2, 1
        {8, 16, 16, 128, 1},                   // top level only
        {8, 16, 16, 128 + 32 + 4, 2},          // fits two levels, fills none
        {8, 16, 16, 127, 0},                   // not even the top level
        {8, 16, 16, 1000, 5},                  // full chain and bytes left over
        {16, 1024, 1024, 1398128, 11},         // full DXT5 chain
        {8, 1024, 1024, 699064, 11},           // full DXT1 chain
        {8, 8, 2, 16 + 8 + 8 + 8, 4},          // 8x2, 4x1, 2x1, 1x1
        {8, 0, 16, 64, 0},
    };
    for (const Case& c : cases) {
        const auto levels = block_levels(c.blockBytes, c.width, c.height, c.dataSize);
        EXPECT_EQ(levels.size(), c.levels) << c.width << "x" << c.height << " " << c.dataSize;
    }
}

Image noise_image(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    return {width, height, sample_bytes(std::size_t{width} * height * 4, seed, false)};
}

TEST(TexturePixels, DecodesBlocksAndRowsToRgbaFromTheTop) {
    // 24-bit: blue, green, red, rows from the bottom.
    const Bytes rows = {1, 2, 3, 4,  5,  6,  // bottom row
                        7, 8, 9, 10, 11, 12};
    const auto bgr = decode_texture_top(texture_payload(kMagicBgr, 0, 2, 2, rows));
    ASSERT_TRUE(bgr);
    EXPECT_EQ(bgr->rgba, (Bytes{9, 8, 7, 255, 12, 11, 10, 255, 3, 2, 1, 255, 6, 5, 4, 255}));

    // DXT5 of 5x3 pixels: libsquish's own image decoder agrees.
    const Image source = noise_image(5, 3, 7);
    Bytes blocks(squish::GetStorageRequirements(5, 3, squish::kDxt5));
    squish::CompressImage(source.rgba.data(), 5, 3, blocks.data(), squish::kDxt5);
    Bytes expected(5 * 3 * 4);
    squish::DecompressImage(expected.data(), 5, 3, blocks.data(), squish::kDxt5);
    const auto dxt5 = decode_texture_top(texture_payload(kMagicS3tc, fourcc("DXT5"), 5, 3, blocks));
    ASSERT_TRUE(dxt5);
    EXPECT_EQ(dxt5->rgba, expected);
}

TEST(TexturePixels, RefusesWhatItCannotDecode) {
    EXPECT_FALSE(texture_layout(texture_payload(kMagicS3tc, fourcc("ATI2"), 4, 4, Bytes(16))));
    EXPECT_FALSE(texture_layout(texture_payload(kMagicS3tc, fourcc("DXT1"), 8, 8, Bytes(16))));
    EXPECT_FALSE(texture_layout(texture_payload(kMagicAbgr, 0, 2, 2, Bytes(15))));
    EXPECT_FALSE(texture_layout(Bytes{'D', 'A', 'T', 'A'}));
}

TEST(Png, RoundTripsRgbaAndRgb) {
    const Image image = noise_image(7, 5, 3);
    for (const bool alpha : {true, false}) {
        const auto png = encode_png(image, alpha);
        ASSERT_TRUE(png);
        const DecodedPng back = decode_png(*png, 1000);
        ASSERT_TRUE(back.image) << back.why;
        Image expected = image;
        if (!alpha)
            for (std::size_t i = 3; i < expected.rgba.size(); i += 4)
                expected.rgba[i] = 255;
        EXPECT_EQ(back.image->rgba, expected.rgba);
    }
}

TEST(Png, RefusesDamagedAndOversizedFiles) {
    const auto png = encode_png(noise_image(64, 64, 5), true);
    ASSERT_TRUE(png);
    EXPECT_FALSE(decode_png(*png, 64 * 64 - 1).image);
    EXPECT_FALSE(decode_png(ByteView(*png).first(png->size() / 2), 1u << 20).image);
    Bytes badCrc = *png;
    badCrc[30] ^= 1;  // inside IHDR
    EXPECT_FALSE(decode_png(badCrc, 1u << 20).image);
    EXPECT_FALSE(decode_png(Bytes{1, 2, 3}, 1u << 20).image);
}

}  // namespace
}  // namespace mirevolt

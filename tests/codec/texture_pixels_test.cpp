#include "codec/texture_pixels.hpp"

#include <gtest/gtest.h>
#include <spng.h>
#include <squish.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "codec/png.hpp"
#include "codec/texture_png.hpp"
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

TEST(TexturePixels, ColourUnderAlphaZeroIsNoDifference) {
    struct Case {
        const char* what;
        std::uint8_t a[4], b[4];
        bool same;
    };
    const Case cases[] = {
        {"equal", {10, 20, 30, 255}, {10, 20, 30, 255}, true},
        {"colour cleared under alpha 0", {10, 20, 30, 0}, {0, 0, 0, 0}, true},
        {"any colour under alpha 0", {255, 0, 7, 0}, {1, 2, 3, 0}, true},
        {"colour of an opaque pixel", {10, 20, 30, 255}, {10, 20, 31, 255}, false},
        {"colour under alpha 1", {10, 20, 30, 1}, {0, 0, 0, 1}, false},
        {"alpha 0 made visible", {10, 20, 30, 0}, {10, 20, 30, 1}, false},
        {"opaque made transparent", {10, 20, 30, 255}, {0, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(same_visible_pixel(c.a, c.b), c.same) << c.what;
        EXPECT_EQ(same_visible_pixel(c.b, c.a), c.same) << c.what;
    }
    const Bytes picture{1, 2, 3, 255, 4, 5, 6, 0};
    EXPECT_TRUE(same_visible_pixels(picture, Bytes{1, 2, 3, 255, 0, 0, 0, 0}));
    EXPECT_FALSE(same_visible_pixels(picture, Bytes{1, 2, 4, 255, 0, 0, 0, 0}));
    EXPECT_FALSE(same_visible_pixels(picture, Bytes{1, 2, 3, 255}));
}

// Blocks at the picture's ragged edges count, and colour under alpha 0 changes no block.
TEST(TexturePixels, ChangedBlocksByTheVisiblePixelRule) {
    Image before{6, 5, Bytes(6 * 5 * 4, 0)};
    for (std::size_t at = 3; at < before.rgba.size(); at += 4)
        before.rgba[at] = 255;
    before.rgba[(1 * 6 + 1) * 4 + 3] = 0;  // (1, 1) is transparent
    Image after = before;
    EXPECT_EQ(changed_blocks(before, after), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    after.rgba[(1 * 6 + 1) * 4] = 200;  // colour under alpha 0
    EXPECT_EQ(changed_blocks(before, after), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    after.rgba[(4 * 6 + 5) * 4 + 1] = 9;  // (5, 4): the last block, 2x1 pixels
    EXPECT_EQ(changed_blocks(before, after), (std::vector<std::uint8_t>{0, 0, 0, 1}));
    after.rgba[(0 * 6 + 4) * 4 + 3] = 0;  // (4, 0) made transparent
    EXPECT_EQ(changed_blocks(before, after), (std::vector<std::uint8_t>{0, 1, 0, 1}));
    EXPECT_TRUE(changed_blocks(before, Image{5, 5, Bytes(5 * 5 * 4, 0)}).empty());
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
        ASSERT_TRUE(back.image) << static_cast<int>(back.fault.kind);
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

namespace mirevolt {
namespace {

TEST(MipLevels, TransparentPixelsDontDarkenAndAlphaTestKeepsItsShare) {
    // A 2x2 of one opaque red pixel and three transparent black ones: red, a quarter alpha.
    const Image edge{2, 2, {255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    EXPECT_EQ(next_mip_level(edge, AlphaUse::blend, 0).rgba, (Bytes{255, 0, 0, 64}));
    // All transparent: the plain mean of the colours.
    const Image clear{2, 1, {200, 100, 0, 0, 100, 50, 0, 0}};
    EXPECT_EQ(next_mip_level(clear, AlphaUse::blend, 0).rgba, (Bytes{150, 75, 0, 0}));

    // An 8x8 cut-out whose opaque share is 3/8: each level keeps it as nearly as its pixels can
    // (at 4x4, whole columns of 1/4 each are opaque or not).
    Image cutout{8, 8, Bytes(8 * 8 * 4, 255)};
    for (std::size_t i = 0; i < 64; ++i)
        cutout.rgba[i * 4 + 3] = (i % 8) < 3 ? 255 : 0;
    const double share = opaque_share(cutout);
    EXPECT_DOUBLE_EQ(share, 3.0 / 8);
    const Image four = next_mip_level(cutout, AlphaUse::alphaTest, share);
    const Image two = next_mip_level(four, AlphaUse::alphaTest, share);
    EXPECT_NEAR(opaque_share(four), share, 1.0 / 8 + 1e-9);
    EXPECT_NEAR(opaque_share(two), share, 1.0 / 8 + 1e-9);
    for (std::size_t i = 3; i < four.rgba.size(); i += 4)
        EXPECT_TRUE(four.rgba[i] == 0 || four.rgba[i] == 255);
}

TEST(MipLevels, ChangedAreasCarryDownTheChain) {
    ChangedPixels top{std::vector<std::uint8_t>(8 * 8, 0), {6, 5, 7, 6}};
    top.marks[8 * 5 + 6] = 1;  // pixel (6, 5)
    const auto below = changed_below(top, 8, 8);
    ASSERT_EQ(below.marks.size(), 16u);
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_EQ(below.marks[i], i == 4 * 2 + 3) << i;
    EXPECT_EQ(below.bounds, (PixelRect{3, 2, 4, 3}));
    // An odd width: a pixel of the level below covers parts of three pixels.
    ChangedPixels odd{std::vector<std::uint8_t>(5, 0), {2, 0, 3, 1}};
    odd.marks[2] = 1;
    const auto oddBelow = changed_below(odd, 5, 1);
    EXPECT_EQ(oddBelow.marks, (std::vector<std::uint8_t>{1, 1}));
    EXPECT_EQ(oddBelow.bounds, (PixelRect{0, 0, 2, 1}));
    // Nothing marked: nothing below.
    EXPECT_TRUE(changed_below({std::vector<std::uint8_t>(64, 0), {}}, 8, 8).bounds.empty());
}

}  // namespace
}  // namespace mirevolt

namespace mirevolt {
namespace {

TEST(PngToTexture, TargetsKeepTheAlphaTheyCanHoldAndSayWhatBecameOfIt) {
    // 24 bits: the colours, no alpha; the header stays (reserved values too) at the same size.
    Bytes bgr = pakwriter::texture_payload(kMagicBgr, 0, 2, 1, Bytes{1, 2, 3, 4, 5, 6});
    store_u32le(&bgr[20], 77);
    const Image clear{2, 1, {10, 20, 30, 0, 40, 50, 60, 0}};
    const PngTexture rows = png_to_texture(bgr, *encode_png(clear, true), run_serially);
    ASSERT_EQ(rows.outcome, PngTexture::Outcome::payload);
    Bytes expected = bgr;
    const Bytes pixels{30, 20, 10, 60, 50, 40};
    std::copy(pixels.begin(), pixels.end(), expected.begin() + 32);
    EXPECT_EQ(rows.payload, expected);
    EXPECT_EQ(rows.alpha, PictureAlpha::dropped);

    // DXT1: one bit of alpha, below 128 transparent, on every level.
    const Bytes dxt1 =
        pakwriter::texture_payload(kMagicS3tc, fourcc("DXT1"), 8, 8, Bytes(8 * 4 + 8 * 3, 0));
    struct Case {
        std::uint8_t alpha;
        PictureAlpha said;
        std::uint8_t decoded;
    };
    for (const Case c :
         {Case{0x7F, PictureAlpha::transparencyAdded, 0}, Case{0x80, PictureAlpha::kept, 255}}) {
        const Image picture{8, 8, Bytes(8 * 8 * 4, c.alpha)};
        const PngTexture made = png_to_texture(dxt1, *encode_png(picture, true), run_serially);
        ASSERT_EQ(made.outcome, PngTexture::Outcome::payload);
        EXPECT_EQ(made.alpha, c.said);
        for (const Image& level : decode_texture_levels(made.payload))
            EXPECT_EQ(level.rgba[3], c.decoded) << level.width;
    }
}

}  // namespace
}  // namespace mirevolt

namespace mirevolt {
namespace {

// The blocks of each level of a texture payload, in order.
std::vector<Bytes> payload_blocks(ByteView payload) {
    const auto layout = texture_layout(payload);
    std::vector<Bytes> blocks;
    const std::size_t size = block_bytes(layout->format);
    const ByteView data = payload.subspan(kTextureHeaderSize);
    for (const MipLevel& level : layout->levels)
        for (std::size_t at = level.offset; at < level.offset + level.size; at += size)
            blocks.emplace_back(data.begin() + at, data.begin() + at + size);
    return blocks;
}

TEST(PngToTexture, PackingIsChargedForThePixelsNotTheFileSize) {
    // A flat picture compresses to little; packing it holds its RGBA pixels and more.
    const Bytes flat = *encode_png({512, 256, Bytes(512 * 256 * 4, 7)}, true);
    EXPECT_LT(flat.size(), 4096u);
    EXPECT_GT(png_packing_bytes(flat), 512u * 256 * 4 * 2);
    // A forged size is charged no more than the largest picture that is decoded at all.
    Bytes forged = flat;
    std::fill_n(forged.begin() + 16, 8, 0x7F);
    EXPECT_LE(png_packing_bytes(forged), kMaxPngPixels * 16);
    EXPECT_EQ(png_packing_bytes(Bytes{1, 2, 3}), 0u);
}

TEST(PngToTexture, AnEditEncodesItsBlocksAsAWholeEncodeDoesAndKeepsTheRest) {
    struct Case {
        std::uint32_t width, height;
        bool alpha;
    };
    // Halving evenly, halving with odd sizes (a pixel covers parts of three), and DXT1 with its
    // opaque colours only.
    for (const Case c : {Case{64, 64, true}, Case{37, 21, true}, Case{40, 24, false}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const Image picture = noise_image(c.width, c.height, c.width);
        const Bytes source =
            png_to_new_texture(*encode_png(picture, c.alpha), false, true, run_serially).payload;
        Image edited = *decode_texture_top(source);
        for (std::uint32_t y = 9; y < 14; ++y)
            for (std::uint32_t x = 5; x < 11; ++x)
                edited.rgba[(y * c.width + x) * 4] ^= 0x55;
        const Bytes png = *encode_png(edited, c.alpha);
        const PngTexture partial = png_to_texture(source, png, run_serially);
        ASSERT_EQ(partial.outcome, PngTexture::Outcome::payload);
        const Bytes whole = png_to_new_texture(png, false, true, run_serially).payload;
        ASSERT_EQ(whole.size(), source.size());

        const auto before = payload_blocks(source);
        const auto after = payload_blocks(partial.payload);
        const auto encoded = payload_blocks(whole);
        std::size_t made = 0;
        for (std::size_t i = 0; i < after.size(); ++i) {
            if (after[i] == before[i]) continue;
            ++made;
            EXPECT_EQ(after[i], encoded[i]) << "block " << i;
        }
        // The edited blocks are made again; the blocks far from them keep their bytes.
        EXPECT_GT(made, 2u);
        EXPECT_EQ(after[after.size() / 2 - 1], before[after.size() / 2 - 1]);
    }
}

// Runs the tasks on two threads, each taking the highest task not yet taken.
void run_on_two_threads(std::size_t count, const std::function<void(std::size_t)>& task) {
    std::atomic<std::size_t> left{count};
    const auto take = [&] {
        for (std::size_t i = left.load(); i > 0; i = left.load())
            if (left.compare_exchange_weak(i, i - 1)) task(i - 1);
    };
    std::thread other(take);
    take();
    other.join();
}

TEST(PngToTexture, TheBytesDoNotDependOnTheThreads) {
    // Large enough for many tasks of blocks and of rows, with ragged right and bottom edges.
    const Image picture = noise_image(1030, 270, 5);
    Image edited = picture;
    for (std::uint32_t y = 100; y < 180; ++y)
        for (std::uint32_t x = 300; x < 900; ++x)
            edited.rgba[(y * std::size_t{picture.width} + x) * 4 + 1] ^= 0x33;
    const Bytes png = *encode_png(picture, true);
    const Bytes editedPng = *encode_png(edited, true);
    struct Case {
        const char* name;
        ParallelFor parallel;
    };
    std::vector<Bytes> made, packed;
    for (const Case& c : {Case{"one thread", run_serially}, Case{"two", run_on_two_threads}}) {
        SCOPED_TRACE(c.name);
        made.push_back(png_to_new_texture(png, false, true, c.parallel).payload);
        const PngTexture edit = png_to_texture(made.front(), editedPng, c.parallel);
        ASSERT_EQ(edit.outcome, PngTexture::Outcome::payload);
        packed.push_back(edit.payload);
    }
    EXPECT_EQ(made[0], made[1]);
    EXPECT_EQ(packed[0], packed[1]);
}

}  // namespace
}  // namespace mirevolt

namespace mirevolt {
namespace {

// An interlaced PNG file of the picture (encode_png writes none).
Bytes interlaced_png(const Image& image) {
    spng_ctx* context = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(context, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr header{};
    header.width = image.width;
    header.height = image.height;
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    header.interlace_method = SPNG_INTERLACE_ADAM7;
    spng_set_ihdr(context, &header);
    EXPECT_EQ(spng_encode_image(context, image.rgba.data(), image.rgba.size(), SPNG_FMT_PNG,
                                SPNG_ENCODE_FINALIZE),
              0);
    std::size_t size = 0;
    int error = 0;
    void* buffer = spng_get_png_buffer(context, &size, &error);
    Bytes png(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + size);
    std::free(buffer);
    spng_ctx_free(context);
    return png;
}

TEST(PngToTexture, RaggedEdgesAndFailuresAreTheSameOnOneThreadAndTwo) {
    struct Size {
        std::uint32_t width, height;
    };
    // Sizes that are no multiple of 4 (nor of the rows handed over at a time), an edit in the
    // bottom right corner, where the last block row and the last rows of each level are.
    for (const Size size : {Size{5, 3}, Size{19, 35}, Size{37, 21}, Size{8, 66}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const Image picture = noise_image(size.width, size.height, size.height);
        const Bytes source =
            png_to_new_texture(*encode_png(picture, true), false, true, run_serially).payload;
        Image edited = *decode_texture_top(source);
        for (std::uint32_t y = size.height - 2; y < size.height; ++y)
            for (std::uint32_t x = size.width - 3; x < size.width; ++x)
                edited.rgba[(y * size.width + x) * 4 + 2] ^= 0x3C;
        const Bytes png = *encode_png(edited, true);
        const PngTexture one = png_to_texture(source, png, run_serially);
        const PngTexture two = png_to_texture(source, png, run_on_two_threads);
        ASSERT_EQ(one.outcome, PngTexture::Outcome::payload);
        EXPECT_EQ(two.payload, one.payload);
        EXPECT_EQ(png_to_texture(source, interlaced_png(edited), run_on_two_threads).payload,
                  one.payload);
        const auto whole =
            payload_blocks(png_to_new_texture(png, false, true, run_serially).payload);
        const auto before = payload_blocks(source);
        const auto after = payload_blocks(one.payload);
        for (std::size_t i = 0; i < after.size(); ++i)
            if (after[i] != before[i]) {
                EXPECT_EQ(after[i], whole[i]) << "block " << i;
            }
        EXPECT_NE(after.back(), before.back());  // the last level changes too

        // A picture cut short, and a source that can't be decoded, end both threads.
        const ByteView cut = ByteView(png).first(png.size() - 20);
        for (const ParallelFor& parallel :
             {ParallelFor(run_serially), ParallelFor(run_on_two_threads)}) {
            EXPECT_EQ(png_to_texture(source, cut, parallel).outcome,
                      PngTexture::Outcome::unsupported);
            const auto noSource = [] { return std::optional<Bytes>(); };
            EXPECT_EQ(png_to_texture(noSource, png, parallel).outcome,
                      PngTexture::Outcome::unsupported);
        }
    }
}

}  // namespace
}  // namespace mirevolt

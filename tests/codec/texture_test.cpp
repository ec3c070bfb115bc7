/*
 * Checks the conversion between packed texture payloads, a 32-byte header followed by pixels, and
 * the DDS or TGA files they are extracted to, in both directions. Helpers build TGA and DDS files
 * byte by byte, so expected results do not come from the code under test. The PayloadToFile tests
 * fix the written headers, the FileToPayload tests cover round trips, accepted layouts, refusals
 * with their reasons and the choice by path, and the last test covers the note on a changed
 * texture. The tests share no mutable state and can run in any order.
 */
#include "codec/texture.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "run/console.hpp"
#include "tools/pak_writer.hpp"

namespace mirevolt {
namespace {

using pakwriter::extracted_file;
using pakwriter::sample_bytes;
using pakwriter::texture_payload;
using pakwriter::to_bytes;

// Header values for tga_file. The defaults describe uncompressed true colour (type 2) at 24 bits
// with rows stored bottom-up, so a test names just the fields it varies.
struct TgaFields {
    std::uint8_t type = 2;
    std::uint8_t depth = 24;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    // The low four bits give the alpha bits per pixel, and 0x20 marks the top row as stored first.
    // 8 therefore means bottom-up rows with 8 alpha bits.
    std::uint8_t descriptor = 8;
    std::uint8_t idLength = 0;
    std::uint8_t colourMapType = 0;
    std::uint16_t colourMapLength = 0;
    std::uint8_t colourMapEntryBits = 0;
};

// A TGA file: header, image ID and colour map (filled with 0xEE), then `pixels` as given.
Bytes tga_file(const TgaFields& fields, ByteView pixels) {
    // An 18-byte TGA header. Bytes not set below, the first colour map index at 3 and the image
    // origin at 8 to 11, stay 0.
    Bytes out(18, 0);
    out[0] = fields.idLength;
    out[1] = fields.colourMapType;
    out[2] = fields.type;
    store_u16le(&out[5], fields.colourMapLength);
    out[7] = fields.colourMapEntryBits;
    store_u16le(&out[12], fields.width);
    store_u16le(&out[14], fields.height);
    out[16] = fields.depth;
    out[17] = fields.descriptor;
    // Entry bits round up to whole bytes: an ID of 7 bytes and 3 entries of 15 bits give 7 + 3 * 2
    // = 13 bytes. The filler is not 0, so a reader that fails to skip it gets visibly wrong
    // pixels.
    const std::size_t skipped = fields.idLength + std::size_t{fields.colourMapLength} *
                                                      ((fields.colourMapEntryBits + 7u) / 8u);
    out.resize(out.size() + skipped, 0xEE);
    append_bytes(out, pixels);
    return out;
}

// Turns bottom-up rows into top-down rows and back, leaving the bytes within a row in order.
// rowBytes must not be 0, and bytes beyond the last whole row are dropped.
Bytes reversed_rows(const Bytes& pixels, std::size_t rowBytes) {
    Bytes out;
    // The test compares before it decrements, so the unsigned counter ends the loop after row 0
    // and an empty input never enters it.
    for (std::size_t row = pixels.size() / rowBytes; row-- > 0;)
        append_bytes(out, ByteView(pixels).subspan(row * rowBytes, rowBytes));
    return out;
}

// A TGA 2.0 footer behind the image, which readers skip.
Bytes with_footer(Bytes file) {
    append_bytes(file, Bytes(8, 0));
    // The signature is 18 bytes with its closing NUL. The explicit length keeps that NUL, which a
    // conversion from a plain C string would drop. With the 8 zero bytes before it the footer is
    // 26 bytes long.
    append_bytes(file, to_bytes(std::string_view("TRUEVISION-XFILE.\0", 18)));
    return file;
}

// Run-length packets for `pixels`: runs of equal pixels, raw packets between them; packets may
// cross rows, as many writers do.
Bytes rle_encode(const Bytes& pixels, std::size_t px) {
    // Counts whole pixels of px bytes. Pixels A A A B C C become three packets: 0x82 A, 0x00 B,
    // 0x81 C.
    const std::size_t n = pixels.size() / px;
    // An index past the end equals nothing, so the callers below can look one or two pixels ahead
    // without reading outside the buffer.
    auto same = [&](std::size_t a, std::size_t b) {
        return b < n && std::memcmp(&pixels[a * px], &pixels[b * px], px) == 0;
    };
    Bytes out;
    for (std::size_t i = 0; i < n;) {
        std::size_t count = 1;
        const bool run = same(i, i + 1);
        // A run grows while pixels equal its first one. A raw packet grows until the next pixel
        // would itself start a run, so that pixel is left for the following packet. The last pixel
        // has no successor and joins the raw packet. The limit of 128 is what seven count bits can
        // hold.
        while (i + count < n && count < 128 &&
               (run ? same(i, i + count) : !same(i + count, i + count + 1)))
            ++count;
        // The high bit marks a run and the low seven bits hold the count less one, so 128 equal
        // pixels give 0xFF.
        out.push_back(static_cast<std::uint8_t>((run ? 0x80 : 0) | (count - 1)));
        // A run stores its pixel once, a raw packet stores each of its pixels, yet i advances by
        // the full count in both cases.
        const std::size_t bytes = (run ? 1 : count) * px;
        out.insert(out.end(), pixels.begin() + i * px, pixels.begin() + i * px + bytes);
        i += count;
    }
    return out;
}

// Pixels with long runs (one over 128 pixels), runs across rows and noise.
Bytes runny_pixels(std::size_t count, std::size_t px) {
    // Noise is made for every pixel, though just part of it is used, so that it can be indexed by
    // the pixel's own position.
    const Bytes noise = sample_bytes(count * px, 3, false);
    Bytes out;
    for (std::size_t k = 0; k < count; ++k) {
        // With the 350 pixels of a 70x5 image, the first 140 fill two rows with one value and need
        // more than one packet. Later, four of each nine pixels are 0x80, and pixels 207 to 210
        // form a run over the row boundary at 210.
        for (std::size_t b = 0; b < px; ++b)
            out.push_back(k < 140 ? 0x40 : k % 9 < 4 ? 0x80 : noise[k * px + b]);
    }
    return out;
}

// The linear size at offset 20 counts 4x4 blocks, rounded up: 5x3 is 2x1 blocks, so DXT1 at 8
// bytes a block gives 16. An empty image gives 0. The payloads carry no pixels, so the value has
// to come from the dimensions.
TEST(PayloadToFile, DdsLinearSizes) {
    struct Case {
        std::uint32_t width, height;
        const char* fourCC;
        std::uint32_t linearSize;
    };
    const Case cases[] = {
        {256, 256, "DXT1", 32768}, {256, 256, "DXT5", 65536}, {5, 3, "DXT1", 16},
        {1, 1, "DXT1", 8},         {1, 1, "DXT5", 16},        {0, 0, "DXT1", 0},
    };
    for (const auto& c : cases) {
        const std::uint32_t fourCC = load_u32le(reinterpret_cast<const std::uint8_t*>(c.fourCC));
        const Bytes payload = texture_payload(kMagicS3tc, fourCC, c.width, c.height, {});
        const ExtractedFile file = payload_to_file(payload);
        ASSERT_EQ(file.header.size(), 128u);
        EXPECT_EQ(load_u32le(&file.header[20]), c.linearSize) << c.width << "x" << c.height;
    }
}

// The mipmap count is derived from the amount of data, as the payload is built without one. For
// 16x16 DXT1 the levels take 128, 32, 8, 8 and 8 bytes, so 164 bytes hold two whole levels and
// 1000 bytes still hold just five.
TEST(PayloadToFile, DdsHeaderFieldsFollowTheImageAndItsMipmapChain) {
    struct Case {
        std::uint32_t fourCC, width, height, dataSize;
        std::uint32_t mipmaps, flags, caps;
    };
    // Values for data that holds at least the top level. When even that is incomplete, the flags
    // lose 0x20000 and the caps lose 0x400008, while the count stays 1.
    constexpr std::uint32_t chain = 0xA1007, chainCaps = 0x00401008;
    const Case cases[] = {
        {fourcc("DXT1"), 16, 16, 128 + 32 + 8 + 8 + 8, 5, chain, chainCaps},  // down to 1x1
        {fourcc("DXT1"), 1024, 1024, 699064, 11, chain, chainCaps},
        {fourcc("DXT1"), 16, 16, 128, 1, chain, chainCaps},           // packed without mipmaps
        {fourcc("DXT1"), 16, 16, 128 + 32 + 4, 2, chain, chainCaps},  // fills no chain
        {fourcc("DXT1"), 16, 16, 1000, 5, chain, chainCaps},          // bytes behind the chain
        {fourcc("DXT3"), 1, 2, 24, 1, chain, chainCaps},
        {fourcc("DXT3"), 4096, 4097, 24, 1, 0x81007, 0x1000},  // not even one level
    };
    for (const Case& c : cases) {
        const Bytes pixels = sample_bytes(c.dataSize, c.width, false);
        const Bytes payload = texture_payload(kMagicS3tc, c.fourCC, c.width, c.height, pixels);
        const ExtractedFile file = payload_to_file(payload);
        const std::uint32_t blockBytes = c.fourCC == fourcc("DXT1") ? 8 : 16;
        // Offsets of the 32-bit fields that must not be 0. The loop below expects 0 at every other
        // offset, so a stray value anywhere in the 128 bytes fails the test.
        std::map<std::size_t, std::uint32_t> expected = {
            {0, fourcc("DDS ")},
            {4, 124},
            {8, c.flags},
            {12, c.height},
            {16, c.width},
            {20, (c.height + 3) / 4 * ((c.width + 3) / 4) * blockBytes},
            {28, c.mipmaps},
            {76, 32},
            {80, 4},
            {84, c.fourCC},
            {108, c.caps},
            {112, 0x10000}};
        ASSERT_EQ(file.header.size(), 128u);
        for (std::size_t pos = 0; pos < 128; pos += 4)
            EXPECT_EQ(load_u32le(&file.header[pos]), expected.count(pos) ? expected[pos] : 0u)
                << c.width << "x" << c.height << " " << c.dataSize << ": offset " << pos;
        // The four-iterator form also compares lengths: the body must hold the whole pixel data,
        // including a partial level or bytes behind the chain.
        EXPECT_TRUE(std::equal(file.body.begin(), file.body.end(), pixels.begin(), pixels.end()));
    }
}

TEST(PayloadToFile, TgaHeaders) {
    const Bytes pixels = sample_bytes(12, 1, false);
    // 24 bits: no alpha bits, so that editors keep the image without alpha.
    Bytes expected = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 0x18, 0x00};
    append_bytes(expected, pixels);
    // Pixels follow the header unchanged and the descriptor leaves 0x20 clear, so a payload's rows
    // run bottom-up, as in a plain TGA file.
    EXPECT_EQ(extracted_file(texture_payload(kMagicBgr, 0, 2, 2, pixels)), expected);

    const Bytes abgr = extracted_file(texture_payload(kMagicAbgr, 0, 2, 2, pixels));
    // 32 bits per pixel, with 8 alpha bits declared in the descriptor.
    EXPECT_EQ(abgr[16], 0x20);
    EXPECT_EQ(abgr[17], 0x08);

    // Only the low 16 bits of the size fit the TGA header.
    const Bytes wide = extracted_file(texture_payload(kMagicBgr, 0, 65536 + 3, 70000, {}));
    EXPECT_EQ(load_u16le(&wide[12]), 3);
    EXPECT_EQ(load_u16le(&wide[14]), 70000 - 65536);
}

// A payload counts as a texture when its header is complete and the data size it states is
// present. Extra bytes are left out of the file, and anything else is passed through without a
// header.
TEST(PayloadToFile, WritesDataSizeBytesAndLeavesOtherPayloadsAlone) {
    Bytes payload = texture_payload(kMagicAbgr, 0, 1, 2, sample_bytes(8, 2, false));
    append_bytes(payload, to_bytes("behind the pixels"));
    const ExtractedFile file = payload_to_file(payload);
    EXPECT_EQ(file.header.size(), 18u);
    // The body points into the payload, past its 32-byte header, so the payload must outlive the
    // ExtractedFile.
    EXPECT_EQ(file.body.data(), payload.data() + 32);  // no copy of the pixels
    EXPECT_EQ(file.body.size(), 8u);

    // The header states 48 bytes of pixels but 47 are there.
    Bytes lying = texture_payload(kMagicBgr, 0, 4, 4, sample_bytes(48, 2, false));
    lying.pop_back();
    Bytes shortHeader = texture_payload(kMagicS3tc, fourcc("DXT1"), 4, 4, {});
    shortHeader.pop_back();
    // The plain text is 34 bytes, longer than a texture header, so its length alone cannot rule it
    // out. Comparing data pointers below proves that the same buffer is handed back.
    const Bytes unchanged[] = {
        {}, to_bytes("S3T"), to_bytes("plain text, no texture here at all"), shortHeader, lying};
    for (const Bytes& p : unchanged) {
        const ExtractedFile same = payload_to_file(p);
        EXPECT_TRUE(same.header.empty());
        EXPECT_EQ(same.body.data(), p.data());
        EXPECT_EQ(same.body.size(), p.size());
    }
}

TEST(FileToPayload, RoundTripsThroughTheExtractedFile) {
    struct Case {
        std::uint32_t magic, fourCC, width, height, pixelBytes;
        const char* path;
    };
    // The second DXT5 case has 64 bytes where its 2x1 blocks need 32, so data behind the top level
    // must survive the round trip.
    const Case cases[] = {
        {kMagicS3tc, fourcc("DXT1"), 8, 8, 32, "data/a.texture.dds"},
        {kMagicS3tc, fourcc("DXT5"), 5, 3, 64, "data/b.texture.dds"},
        {kMagicBgr, 0, 5, 3, 45, "data/c.tga"},
        {kMagicAbgr, 0, 3, 5, 60, "data/d.texture.tga"},
        {kMagicAbgr, 0, 0, 0, 0, "data/e.tga"},
    };
    for (const auto& c : cases) {
        const Bytes pixels = sample_bytes(c.pixelBytes, c.width, false);
        const Bytes payload = texture_payload(c.magic, c.fourCC, c.width, c.height, pixels);
        Bytes dirty = payload;  // reserved values, and a TGA's fourCC, come back as 0
        for (std::size_t pos : {20u, 24u, 28u})
            store_u32le(&dirty[pos], 0xDEADBEEF);
        // A DDS file stores the FourCC, so an S3TC payload keeps its own. A TGA file has no place
        // for one, which is why the stray value has to vanish there.
        if (c.magic != kMagicS3tc) store_u32le(&dirty[4], fourcc("DXT1"));
        // The result is compared with the untouched payload, not with the dirty one, since the
        // file formats do not carry the values written above.
        const auto back = file_to_payload(extracted_file(dirty), c.path);
        ASSERT_TRUE(back) << c.path;
        EXPECT_EQ(*back, payload) << c.path;
    }
}

// Compression, row order, skipped blocks and a footer must leave no trace in the payload: each
// variant has to equal the one made from the plain bottom-up file.
TEST(FileToPayload, TgaLayoutsGiveThePlainFilesPayload) {
    for (std::uint8_t depth : {24, 32}) {
        const std::size_t px = depth / 8;
        const std::uint16_t width = 70, height = 5;
        const Bytes pixels = runny_pixels(std::size_t{width} * height, px);
        const Bytes topDown = reversed_rows(pixels, width * px);
        const TgaFields plain{.depth = depth, .width = width, .height = height};
        const auto expected = file_to_payload(tga_file(plain, pixels), "x.tga");
        ASSERT_TRUE(expected);
        EXPECT_EQ(load_u32le(expected->data()), depth == 24 ? kMagicBgr : kMagicAbgr);

        TgaFields rle = plain;
        rle.type = 10;
        TgaFields topLeft = plain;
        topLeft.descriptor = 0x28;
        TgaFields rleTopLeft = rle;
        // 0x20 declares no alpha bits, unlike 0x28 above, and must still give the same payload,
        // also at 32 bits.
        rleTopLeft.descriptor = 0x20;
        TgaFields idAndMap = plain;
        idAndMap.idLength = 7;
        idAndMap.colourMapType = 1;
        idAndMap.colourMapLength = 3;
        idAndMap.colourMapEntryBits = 15;
        const std::pair<const char*, Bytes> variants[] = {
            {"rle", tga_file(rle, rle_encode(pixels, px))},
            {"top-left", tga_file(topLeft, topDown)},
            {"rle top-left", tga_file(rleTopLeft, rle_encode(topDown, px))},
            {"image ID and colour map", tga_file(idAndMap, pixels)},
            {"footer behind the pixels", with_footer(tga_file(plain, pixels))},
        };
        for (const auto& [what, file] : variants) {
            const auto payload = file_to_payload(file, "x.tga");
            // The cast makes the depth print as a number; a std::uint8_t would print as a
            // character.
            ASSERT_TRUE(payload) << what << " " << int(depth);
            EXPECT_TRUE(*payload == *expected) << what << " " << int(depth);
        }
    }
}

// A DDS file as editors write it for a block-compressed image: the pixel format's FourCC flag
// set, then `pixels` behind the 128-byte header.
Bytes dds_file(std::uint32_t fourCC, std::uint32_t width, std::uint32_t height, ByteView pixels,
               std::uint32_t formatFlags = 4) {
    // Fields not set here stay 0, among them the flags at 8, the linear size at 20 and the mipmap
    // count at 28. Files built this way must still be accepted, so the reader cannot depend on
    // those.
    Bytes out(128, 0);
    store_u32le(&out[0], fourcc("DDS "));
    store_u32le(&out[4], 124);
    store_u32le(&out[12], height);
    store_u32le(&out[16], width);
    store_u32le(&out[76], 32);
    store_u32le(&out[80], formatFlags);
    store_u32le(&out[84], fourCC);
    append_bytes(out, pixels);
    return out;
}

TEST(FileToPayload, RefusesWhatThePayloadCannotHoldAndSaysWhy) {
    const Bytes pixels = sample_bytes(4 * 4 * 3, 5, false);
    const TgaFields plain{.width = 4, .height = 4};
    // Applies a change to a copy of the plain 4x4 fields, so one case cannot affect the next. The
    // 48 bytes of pixels stay the same whatever the header claims.
    auto tga = [&](auto change) {
        TgaFields fields = plain;
        change(fields);
        return tga_file(fields, pixels);
    };
    Bytes rleShort = tga([](TgaFields& s) { s.type = 10; });
    // Cuts the file back to its header, so that the run-length packets replace the raw pixels.
    // They cover 15 of the 16 pixels.
    rleShort.resize(18);
    append_bytes(rleShort, rle_encode(Bytes(pixels.begin(), pixels.end() - 3), 3));
    Bytes rleOverrun = tga([](TgaFields& s) { s.type = 10; });
    rleOverrun.resize(18);
    // 54 equal bytes are 18 pixels, encoded as a single run that starts inside the 16-pixel image
    // and ends two pixels past it.
    append_bytes(rleOverrun, rle_encode(Bytes(pixels.size() + 6, 0x11), 3));
    Bytes cutShort = tga_file(plain, pixels);
    cutShort.pop_back();
    Bytes idBeyondEnd = tga([](TgaFields& s) { s.idLength = 200; });
    // The ID would end at byte 218, beyond the 100 bytes kept.
    idBeyondEnd.resize(100);
    // 48 bytes are more than 4x4 pixels need at 16 bits, so the depth is the sole ground for
    // refusal.
    Bytes tga16 = tga([](TgaFields& s) { s.depth = 16; });

    const Bytes dxt1 = dds_file(fourcc("DXT1"), 4, 4, Bytes(8, 0x33));
    Bytes notDds = dxt1;
    store_u32le(&notDds[0], fourcc("DDS_"));
    const Bytes noMore = Bytes(7, 1);

    struct Case {
        const char* what;
        Bytes file;
        const char* path;
        std::string reason;
    };
    const std::string tgaOnly = "; true-colour TGA of 24 or 32 bits per pixel is packed";
    const std::string noTexture =
        "neither a DDS file (it does not begin with \"DDS \") nor a TGA image of 24 or 32 bits "
        "per pixel";
    const std::string noFourCC = "DDS without a FourCC: save it block-compressed (DXT1 or DXT5)";
    // Sizes in the DDS reasons come from blocks: 8x8 is four blocks, and a FourCC the text cannot
    // print counts 16 bytes each, hence 64. The largest dimensions give 2^30 by 2^30 blocks of 16
    // bytes, which is 2^64, so the reported size stops at 2^64 - 1 instead of wrapping to 0. The
    // same 16-bit TGA gets a different reason under each path, because the path decides which
    // format was expected.
    const Case cases[] = {
        {"colour-mapped", tga([](TgaFields& s) { s.type = 1; }), "a.tga",
         "colour-mapped TGA" + tgaOnly},
        {"rle colour-mapped", tga([](TgaFields& s) { s.type = 9; }), "a.tga",
         "colour-mapped TGA" + tgaOnly},
        {"grey", tga([](TgaFields& s) { s.type = 3; }), "a.tga", "greyscale TGA" + tgaOnly},
        {"rle grey", tga([](TgaFields& s) { s.type = 11; }), "a.tga", "greyscale TGA" + tgaOnly},
        {"no image data", tga([](TgaFields& s) { s.type = 0; }), "a.tga",
         "TGA without image data" + tgaOnly},
        {"image type 33", tga([](TgaFields& s) { s.type = 33; }), "a.tga",
         "TGA of image type 33" + tgaOnly},
        {"16-bit", tga16, "a.tga", "TGA with 16 bits per pixel; 24 or 32 are packed"},
        {"8-bit", tga([](TgaFields& s) { s.depth = 8; }), "a.tga",
         "TGA with 8 bits per pixel; 24 or 32 are packed"},
        {"shorter than the header", Bytes(17, 0), "a.tga", "TGA shorter than its 18-byte header"},
        {"pixels cut short", cutShort, "a.tga",
         "TGA pixel data shorter than its 4x4 pixels need (48 bytes at 24 bits per pixel)"},
        {"image ID beyond the end", idBeyondEnd, "a.tga",
         "TGA cut short: its image ID and colour map run past the end of the file"},
        {"rle stream ends early", rleShort, "a.tga",
         "TGA run-length data ends before its 4x4 pixels, or runs past them"},
        {"rle runs past the pixels", rleOverrun, "a.tga",
         "TGA run-length data ends before its 4x4 pixels, or runs past them"},
        // 32768 x 32768 x 4 bytes is 2^32: 0 in 32-bit arithmetic.
        {"pixel size beyond 32 bits", tga_file({.depth = 32, .width = 32768, .height = 32768}, {}),
         "a.tga", "TGA of 32768x32768 pixels at 32 bits is 4 GiB or more"},

        {"shorter than 128 bytes", Bytes(dxt1.begin(), dxt1.begin() + 127), "a.texture.dds",
         "DDS shorter than its 128-byte header"},
        {"DX10 header", dds_file(fourcc("DX10"), 4, 4, Bytes(20 + 16, 0)), "a.texture.dds",
         "DDS with a DX10 header: save it without one, block-compressed (DXT1 or DXT5)"},
        {"FourCC flag clear", dds_file(fourcc("DXT1"), 4, 4, Bytes(8, 0), 0x40), "a.texture.dds",
         noFourCC},
        {"FourCC 0", dds_file(0, 4, 4, Bytes(64, 0)), "a.texture.dds", noFourCC},
        {"cut inside the top level", dds_file(fourcc("DXT1"), 4, 4, noMore), "a.texture.dds",
         "DDS pixel data shorter than the top level (8 bytes for 4x4 DXT1)"},
        {"a DXT5 top level of 2x1 blocks", dds_file(fourcc("DXT5"), 5, 3, Bytes(31, 0)),
         "a.texture.dds", "DDS pixel data shorter than the top level (32 bytes for 5x3 DXT5)"},
        {"an unprintable FourCC", dds_file(0x71, 8, 8, Bytes(63, 0)), "a.texture.dds",
         "DDS pixel data shorter than the top level (64 bytes for 8x8 #00000071)"},
        {"a top level past 64 bits", dds_file(fourcc("DXT5"), 0xFFFFFFFF, 0xFFFFFFFF, {}),
         "a.texture.dds",
         "DDS pixel data shorter than the top level (18446744073709551615 bytes for "
         "4294967295x4294967295 DXT5)"},
        // A file that is no DDS file is read as a TGA image, and refused when it is none.
        {"no DDS magic", notDds, "a.texture.dds", noTexture},
        {"a 16-bit TGA", tga16, "a.texture.dds", noTexture},
        {"three bytes", to_bytes("DDS"), "a.texture.dds", noTexture},
    };
    for (const auto& c : cases) {
        // Both entry points must agree: the one with a reason explains the refusal, the other just
        // returns no payload.
        const FilePayload result = file_to_payload_or_reason(c.file, c.path);
        EXPECT_FALSE(result.payload) << c.what;
        EXPECT_EQ(texture_file_fault_text(result.fault), c.reason) << c.what;
        EXPECT_FALSE(file_to_payload(c.file, c.path)) << c.what;
    }
}

TEST(FileToPayload, DdsTopLevelIsEnoughAndTheMipChainIsKept) {
    struct Case {
        std::uint32_t fourCC, width, height;
        std::size_t pixelBytes;
    };
    // 8x8 DXT3 has a 64-byte top level and a 16-byte second one, and 43704 bytes are the full
    // nine-level chain of 256x256 DXT1. A 0x0 image needs no bytes and is accepted without pixels.
    const Case cases[] = {
        {fourcc("DXT1"), 4, 4, 8},         {fourcc("DXT1"), 1, 1, 8}, {fourcc("DXT5"), 5, 3, 32},
        {fourcc("DXT3"), 8, 8, 64 + 16},   {fourcc("DXT1"), 0, 0, 0}, {fourcc("ATI2"), 4, 4, 16},
        {fourcc("DXT1"), 256, 256, 43704},
    };
    for (const auto& c : cases) {
        const Bytes pixels = sample_bytes(c.pixelBytes, 7, false);
        const FilePayload result = file_to_payload_or_reason(
            dds_file(c.fourCC, c.width, c.height, pixels), "t.texture.dds");
        ASSERT_TRUE(result.payload) << texture_file_fault_text(result.fault);
        EXPECT_EQ(result.fault.kind, TextureFileFault::Kind::none);
        EXPECT_EQ(*result.payload,
                  texture_payload(kMagicS3tc, c.fourCC, c.width, c.height, pixels));
    }
}

// The match looks for ".tga" or ".texture.dds" anywhere in the path, even in a directory name, and
// ".tga" wins when both occur. Paths with neither return the file's bytes as they are.
TEST(FileToPayload, ChoosesTheConversionByPath) {
    const Bytes tga = tga_file({.width = 1, .height = 1}, Bytes{1, 2, 3});
    const Bytes dds = dds_file(fourcc("DXT1"), 4, 4, Bytes(8, 0x44));
    const auto fromTga = file_to_payload(tga, "plain.tga");
    const auto fromDds = file_to_payload(dds, "plain.texture.dds");
    ASSERT_TRUE(fromTga);
    ASSERT_TRUE(fromDds);
    enum Kind { kTga, kDds, kAsIs };
    const std::pair<const char*, Kind> cases[] = {
        {"textures/a.tga", kTga},
        {"old.tga/readme.txt", kTga},
        {"a.tga.texture.dds", kTga},
        {"a.texture.dds.tga", kTga},
        {"a.texture.dds", kDds},
        {"a.texture.dds.bak", kDds},
        {"a.dds", kAsIs},
        {"a.texture", kAsIs},
        {"a.tg", kAsIs},
    };
    for (const auto& [path, kind] : cases) {
        // A DDS file read as TGA is refused; a TGA file read as DDS is a TGA image still.
        const std::optional<Bytes> expectedDds = kind == kDds    ? fromDds
                                                 : kind == kAsIs ? std::optional<Bytes>(dds)
                                                                 : std::nullopt;
        const std::optional<Bytes> expectedTga =
            kind == kAsIs ? std::optional<Bytes>(tga) : fromTga;
        EXPECT_EQ(file_to_payload(dds, path), expectedDds) << path;
        EXPECT_EQ(file_to_payload(tga, path), expectedTga) << path;
    }
}

// The note compares kind, dimensions and pixel data size, never the pixels. An empty string means
// there is nothing to report, which is also the answer when either side is not a texture.
TEST(TextureChangeNote, NotesAnotherKindOrSizeOnly) {
    const Bytes bgr = texture_payload(kMagicBgr, 0, 4, 2, sample_bytes(24, 1, false));
    const Bytes dxt1 = texture_payload(kMagicS3tc, fourcc("DXT1"), 8, 8, Bytes(32, 0));
    // Takes the payload by value, so bgr and dxt1 stay unchanged and calls can be nested to alter
    // two fields. Offsets 4, 8 and 12 are the FourCC, width and height.
    auto with = [](Bytes payload, std::size_t pos, std::uint32_t value) {
        store_u32le(&payload[pos], value);
        return payload;
    };
    // The 32 header bytes are enough for the old side: its pixel data size is read from the
    // header, not from the length of the buffer. One byte less and no note is given, as the last
    // case shows.
    const Bytes bgrHead(bgr.begin(), bgr.begin() + 32);
    const std::string suffix = ": allowed, but often a mistake";
    struct Case {
        const char* what;
        Bytes payload;
        Bytes oldHead;
        std::string note;
    };
    const Case cases[] = {
        {"the same texture", bgr, bgrHead, ""},
        {"the same header over other pixels", texture_payload(kMagicBgr, 0, 4, 2, Bytes(24, 9)),
         bgr, ""},
        {"other reserved values and a TGA's stray FourCC", with(with(bgr, 24, 7), 4, 99), bgr, ""},
        {"24 to 32 bits", texture_payload(kMagicAbgr, 0, 4, 2, Bytes(32, 0)), bgrHead,
         "the texture changes from 24-bit 4x2 (24 bytes of pixel data) to 32-bit 4x2 (32 bytes "
         "of pixel data)" +
             suffix},
        {"another FourCC", with(dxt1, 4, fourcc("DXT5")), dxt1,
         "the texture changes from DXT1 8x8 (32 bytes of pixel data) to DXT5 8x8 (32 bytes of "
         "pixel data)" +
             suffix},
        {"another width", with(dxt1, 8, 16), dxt1,
         "the texture changes from DXT1 8x8 (32 bytes of pixel data) to DXT1 16x8 (32 bytes of "
         "pixel data)" +
             suffix},
        {"another height", with(bgr, 12, 3), bgr,
         "the texture changes from 24-bit 4x2 (24 bytes of pixel data) to 24-bit 4x3 (24 bytes "
         "of pixel data)" +
             suffix},
        {"another pixel data size", texture_payload(kMagicS3tc, fourcc("DXT1"), 8, 8, Bytes(40, 0)),
         dxt1,
         "the texture changes from DXT1 8x8 (32 bytes of pixel data) to DXT1 8x8 (40 bytes of "
         "pixel data)" +
             suffix},
        {"block-compressed to 24 bits", bgr, dxt1,
         "the texture changes from DXT1 8x8 (32 bytes of pixel data) to 24-bit 4x2 (24 bytes of "
         "pixel data)" +
             suffix},
        {"the entry held no texture", bgr, to_bytes("plain text, no texture here at all"), ""},
        {"the new payload is no texture", to_bytes("plain text, no texture here at all"), bgr, ""},
        {"an old head cut short", bgr, Bytes(bgr.begin(), bgr.begin() + 31), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(texture_change_note(c.payload, c.oldHead), c.note) << c.what;
}

}  // namespace
}  // namespace mirevolt

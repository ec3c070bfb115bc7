#include "codec/texture.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "tools/pak_writer.hpp"

namespace mirevolt {
namespace {

using pakwriter::sample_bytes;
using pakwriter::texture_payload;
using pakwriter::to_bytes;

Bytes file_of(ByteView payload) {
    const ExtractedFile file = payload_to_file(payload);
    Bytes out = file.header;
    append_bytes(out, file.body);
    return out;
}

struct TgaFields {
    std::uint8_t type = 2;
    std::uint8_t depth = 24;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t descriptor = 8;
    std::uint8_t idLength = 0;
    std::uint8_t colourMapType = 0;
    std::uint16_t colourMapLength = 0;
    std::uint8_t colourMapEntryBits = 0;
};

// A TGA file: header, image ID and colour map (filled with 0xEE), then `pixels` as given.
Bytes tga_file(const TgaFields& fields, ByteView pixels) {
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
    const std::size_t skipped = fields.idLength + std::size_t{fields.colourMapLength} *
                                                      ((fields.colourMapEntryBits + 7u) / 8u);
    out.resize(out.size() + skipped, 0xEE);
    append_bytes(out, pixels);
    return out;
}

Bytes reversed_rows(const Bytes& pixels, std::size_t rowBytes) {
    Bytes out;
    for (std::size_t row = pixels.size() / rowBytes; row-- > 0;)
        append_bytes(out, ByteView(pixels).subspan(row * rowBytes, rowBytes));
    return out;
}

// A TGA 2.0 footer behind the image, which readers skip.
Bytes with_footer(Bytes file) {
    append_bytes(file, Bytes(8, 0));
    append_bytes(file, to_bytes(std::string_view("TRUEVISION-XFILE.\0", 18)));
    return file;
}

// Run-length packets for `pixels`: runs of equal pixels, raw packets between them; packets may
// cross rows, as many writers do.
Bytes rle_encode(const Bytes& pixels, std::size_t px) {
    const std::size_t n = pixels.size() / px;
    auto same = [&](std::size_t a, std::size_t b) {
        return b < n && std::memcmp(&pixels[a * px], &pixels[b * px], px) == 0;
    };
    Bytes out;
    for (std::size_t i = 0; i < n;) {
        std::size_t count = 1;
        const bool run = same(i, i + 1);
        while (i + count < n && count < 128 &&
               (run ? same(i, i + count) : !same(i + count, i + count + 1)))
            ++count;
        out.push_back(static_cast<std::uint8_t>((run ? 0x80 : 0) | (count - 1)));
        const std::size_t bytes = (run ? 1 : count) * px;
        out.insert(out.end(), pixels.begin() + i * px, pixels.begin() + i * px + bytes);
        i += count;
    }
    return out;
}

// Pixels with long runs (one over 128 pixels), runs across rows and noise.
Bytes runny_pixels(std::size_t count, std::size_t px) {
    const Bytes noise = sample_bytes(count * px, 3, false);
    Bytes out;
    for (std::size_t k = 0; k < count; ++k) {
        for (std::size_t b = 0; b < px; ++b)
            out.push_back(k < 140 ? 0x40 : k % 9 < 4 ? 0x80 : noise[k * px + b]);
    }
    return out;
}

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

TEST(PayloadToFile, DdsHeaderFieldsAreFixedApartFromTheImage) {
    for (std::uint32_t size : {1u, 4096u}) {
        const Bytes pixels = sample_bytes(24, size, false);
        const Bytes payload = texture_payload(kMagicS3tc, fourcc("DXT3"), size, size + 1, pixels);
        const ExtractedFile file = payload_to_file(payload);
        std::map<std::size_t, std::uint32_t> expected = {
            {0, fourcc("DDS ")},
            {4, 124},
            {8, 0xA1007},
            {12, size + 1},
            {16, size},
            {20, (size + 4) / 4 * ((size + 3) / 4) * 16},
            {28, 10},
            {76, 32},
            {80, 4},
            {84, fourcc("DXT3")},
            {108, 0x00401008},
            {112, 0x10000}};
        ASSERT_EQ(file.header.size(), 128u);
        for (std::size_t pos = 0; pos < 128; pos += 4)
            EXPECT_EQ(load_u32le(&file.header[pos]), expected.count(pos) ? expected[pos] : 0u)
                << "offset " << pos;
        EXPECT_TRUE(std::equal(file.body.begin(), file.body.end(), pixels.begin(), pixels.end()));
    }
}

TEST(PayloadToFile, TgaHeaders) {
    const Bytes pixels = sample_bytes(12, 1, false);
    Bytes expected = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 0x18, 0x08};
    append_bytes(expected, pixels);
    EXPECT_EQ(file_of(texture_payload(kMagicBgr, 0, 2, 2, pixels)), expected);

    const Bytes abgr = file_of(texture_payload(kMagicAbgr, 0, 2, 2, pixels));
    EXPECT_EQ(abgr[16], 0x20);
    EXPECT_EQ(abgr[17], 0x08);

    // Only the low 16 bits of the size fit the TGA header.
    const Bytes wide = file_of(texture_payload(kMagicBgr, 0, 65536 + 3, 70000, {}));
    EXPECT_EQ(load_u16le(&wide[12]), 3);
    EXPECT_EQ(load_u16le(&wide[14]), 70000 - 65536);
}

TEST(PayloadToFile, WritesDataSizeBytesAndLeavesOtherPayloadsAlone) {
    Bytes payload = texture_payload(kMagicAbgr, 0, 1, 2, sample_bytes(8, 2, false));
    append_bytes(payload, to_bytes("behind the pixels"));
    const ExtractedFile file = payload_to_file(payload);
    EXPECT_EQ(file.header.size(), 18u);
    EXPECT_EQ(file.body.data(), payload.data() + 32);  // no copy of the pixels
    EXPECT_EQ(file.body.size(), 8u);

    Bytes lying = texture_payload(kMagicBgr, 0, 4, 4, sample_bytes(48, 2, false));
    lying.pop_back();
    Bytes shortHeader = texture_payload(kMagicS3tc, fourcc("DXT1"), 4, 4, {});
    shortHeader.pop_back();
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
        if (c.magic != kMagicS3tc) store_u32le(&dirty[4], fourcc("DXT1"));
        const auto back = file_to_payload(file_of(dirty), c.path);
        ASSERT_TRUE(back) << c.path;
        EXPECT_EQ(*back, payload) << c.path;
    }
}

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
            ASSERT_TRUE(payload) << what << " " << int(depth);
            EXPECT_TRUE(*payload == *expected) << what << " " << int(depth);
        }
    }
}

TEST(FileToPayload, RefusesWhatThePayloadCannotHold) {
    const Bytes pixels = sample_bytes(4 * 4 * 3, 5, false);
    const TgaFields plain{.width = 4, .height = 4};
    auto tga = [&](auto change) {
        TgaFields fields = plain;
        change(fields);
        return tga_file(fields, pixels);
    };
    Bytes rleShort = tga([](TgaFields& s) { s.type = 10; });
    rleShort.resize(18);
    append_bytes(rleShort, rle_encode(Bytes(pixels.begin(), pixels.end() - 3), 3));
    Bytes rleOverrun = tga([](TgaFields& s) { s.type = 10; });
    rleOverrun.resize(18);
    append_bytes(rleOverrun, rle_encode(Bytes(pixels.size() + 6, 0x11), 3));
    Bytes cutShort = tga_file(plain, pixels);
    cutShort.pop_back();
    Bytes idBeyondEnd = tga([](TgaFields& s) { s.idLength = 200; });
    idBeyondEnd.resize(100);

    Bytes dds(128 + 16, 0);
    store_u32le(&dds[0], fourcc("DDS "));
    store_u32le(&dds[84], fourcc("DX10"));
    Bytes notDds = dds;
    store_u32le(&notDds[0], fourcc("DDS_"));
    store_u32le(&notDds[84], fourcc("DXT1"));

    const std::pair<const char*, Bytes> tgaCases[] = {
        {"colour-mapped", tga([](TgaFields& s) { s.type = 1; })},
        {"grey", tga([](TgaFields& s) { s.type = 3; })},
        {"rle colour-mapped", tga([](TgaFields& s) { s.type = 9; })},
        {"rle grey", tga([](TgaFields& s) { s.type = 11; })},
        {"16-bit", tga([](TgaFields& s) { s.depth = 16; })},
        {"8-bit", tga([](TgaFields& s) { s.depth = 8; })},
        {"shorter than the header", Bytes(17, 0)},
        {"pixels cut short", cutShort},
        {"image ID beyond the end", idBeyondEnd},
        {"rle stream ends early", rleShort},
        {"rle runs past the pixels", rleOverrun},
        // 32768 x 32768 x 4 bytes is 2^32: 0 in 32-bit arithmetic.
        {"pixel size beyond 32 bits", tga_file({.depth = 32, .width = 32768, .height = 32768}, {})},
    };
    for (const auto& [what, file] : tgaCases)
        EXPECT_FALSE(file_to_payload(file, "a.tga")) << what;

    const std::pair<const char*, Bytes> ddsCases[] = {
        {"shorter than 128 bytes", Bytes(dds.begin(), dds.begin() + 127)},
        {"no DDS magic", notDds},
        {"DX10 header", dds},
    };
    for (const auto& [what, file] : ddsCases)
        EXPECT_FALSE(file_to_payload(file, "a.texture.dds")) << what;
}

TEST(FileToPayload, ChoosesTheConversionByPath) {
    const Bytes tga = tga_file({.width = 1, .height = 1}, Bytes{1, 2, 3});
    const auto converted = file_to_payload(tga, "plain.tga");
    ASSERT_TRUE(converted);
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
        // Read as DDS, the TGA file is refused.
        const std::optional<Bytes> expected = kind == kTga    ? converted
                                              : kind == kAsIs ? std::optional<Bytes>(tga)
                                                              : std::nullopt;
        EXPECT_EQ(file_to_payload(tga, path), expected) << path;
    }
}

}  // namespace
}  // namespace mirevolt

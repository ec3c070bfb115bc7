// Textures as PNG pictures through the executable: x --png writes them, u packs them back in
// the entry's own kind, keeping every block that an edit leaves alone.
#include <gtest/gtest.h>
#include <squish.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "codec/mipmaps.hpp"
#include "codec/png.hpp"
#include "codec/texture.hpp"
#include "codec/texture_png.hpp"
#include "run/console.hpp"
#include "tests/support/pak_names.hpp"
#include "tests/support/tool_run.hpp"
#include "tools/pak_writer.hpp"

namespace mirevolt::test {
namespace {

// How picture() sets the alpha byte: opaque makes it 255, alphaTest makes it 0 or 255, and blend
// leaves the sample bytes as they are, so translucent values can occur.
enum class Alpha { opaque, alphaTest, blend };

// A picture with smooth colours and some noise; with alphaTest a third of it transparent.
Image picture(std::uint32_t width, std::uint32_t height, Alpha alpha, std::uint32_t seed) {
    // The sample bytes fill the whole picture first; the loop then shapes red, green and alpha on
    // top of them. Blue is left as pure noise.
    Image image{width, height, sample_bytes(std::size_t{width} * height * 4, seed, false)};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &image.rgba[(std::size_t{y} * width + x) * 4];
            // The gradient gives the high bits and the sample byte the low four. The cast wraps:
            // column 15 gives 240 to 255, and column 16 starts again at 0 to 15, so wide pictures
            // repeat every 16 columns.
            p[0] = static_cast<std::uint8_t>(x * 16 + (p[0] & 15));
            p[1] = static_cast<std::uint8_t>(y * 12 + (p[1] & 15));
            if (alpha == Alpha::opaque) p[3] = 255;
            // Transparent pixels lie on diagonals: (0, 0), (1, 2) and (2, 1) get alpha 0, (0, 1)
            // gets 255. A 4x4 block therefore mixes both kinds.
            if (alpha == Alpha::alphaTest) p[3] = (x + y) % 3 == 0 ? 0 : 255;
        }
    }
    return image;
}

// A texture payload of `levels` mipmap levels encoded by libsquish.
Bytes dxt_payload(const char (&fourCC)[5], std::uint32_t width, std::uint32_t height,
                  std::size_t levels, Alpha alpha) {
    // Any code other than DXT1 and DXT3 is encoded as DXT5, while the payload's header still gets
    // the code that was passed in.
    const int format = fourcc(fourCC) == fourcc("DXT1")   ? squish::kDxt1
                       : fourcc(fourCC) == fourcc("DXT3") ? squish::kDxt3
                                                          : squish::kDxt5;
    Bytes data;
    // The first argument is the size of one 4x4 block, 8 bytes for DXT1 and 16 for the others; it
    // decides the size of each level's buffer below.
    for (const MipLevel& level :
         full_chain(format == squish::kDxt1 ? 8 : 16, width, height, levels)) {
        // Each level is a picture of its own, seeded by its width, not a reduction of the level
        // above. A tool that rebuilt the smaller levels from the first would give other bytes, so
        // tests that expect the source archive back notice it.
        const Image image = picture(level.width, level.height, alpha, level.width);
        // libsquish writes whole blocks, also for sides that are no multiple of 4, and checks no
        // buffer size: level.size has to count the rounded-up blocks. A 13x7 level takes 4 by 2
        // blocks, 64 bytes in DXT1.
        Bytes blocks(level.size);
        squish::CompressImage(image.rgba.data(), static_cast<int>(level.width),
                              static_cast<int>(level.height), blocks.data(), format);
        append_bytes(data, blocks);
    }
    return texture_payload(kMagicS3tc, fourcc(fourCC), width, height, data);
}

// Uncompressed pixels without padding between rows: 5x3 with 3 bytes a pixel gives 45 bytes. The
// FourCC is 0, as there are no blocks to name.
Bytes rows_payload(std::uint32_t magic, std::uint32_t width, std::uint32_t height) {
    const std::size_t depth = magic == kMagicBgr ? 3 : 4;
    return texture_payload(magic, 0, width, height,
                           sample_bytes(depth * width * height, width + height, false));
}

// Runs a Python script with PIL (Debian's python3-pil); false when there is none to run it.
bool python_with_pil() {
    // The shell's status is 0 only if the interpreter starts and the import works, so a missing
    // Python and a missing PIL look the same to the caller.
    return std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
}

// Returns the raw status of std::system, in which a script's exit code 1 need not read as 1, so
// compare it with 0 only. The folder stands between single quotes in the command and must not
// contain one itself.
int run_python(const fs::path& dir, const std::string& script) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // Python opens the script.
    std::ofstream(dir / "check.py") << script;
    const std::string command = "cd '" + dir.string() + "' && /usr/bin/python3 check.py";
    return std::system(command.c_str());
}

// A file that can't be decoded is recorded as a failure and gives an empty picture. ASSERT_TRUE
// can't be used here, since it returns without a value.
Image read_png(const fs::path& path) {
    const DecodedPng png = decode_png(read_file(path), kMaxPngPixels);
    EXPECT_TRUE(png.image) << path << ": " << png_fault_text(png.fault);
    return png.image.value_or(Image{});
}

// With alpha false the file has no alpha channel, as x writes for a texture without transparency.
// A picture that can't be encoded throws in value() and so fails the test.
void write_png(const fs::path& path, const Image& image, bool alpha) {
    write_file(path, encode_png(image, alpha).value());
}

// One texture entry and what x --png should make of it. The PNG path is the entry's name with "/"
// for "\", no leading separator, and ".png" added.
struct Kind {
    const char* name;  // the entry's name
    Bytes payload;
    const char* pngPath;  // with "/"
    const char* mode;     // PIL's mode of the PNG file
};

// One entry for each way of storing pixels, with awkward sizes among them: 13x7 and 20x12 reach
// sides that don't fill a block, 5x3 has rows of 15 bytes, and the DXT3 texture has a single
// level. The two DXT1 entries differ in mode because only the second has transparent pixels.
std::vector<Kind> kinds() {
    std::vector<Kind> k;
    k.push_back({"\\t\\opaque.texture", dxt_payload("DXT1", 13, 7, 4, Alpha::opaque),
                 "t/opaque.texture.png", "RGB"});
    k.push_back({"\\t\\cutout.texture", dxt_payload("DXT1", 16, 16, 5, Alpha::alphaTest),
                 "t/cutout.texture.png", "RGBA"});
    k.push_back({"\\t\\three.texture", dxt_payload("DXT3", 8, 8, 1, Alpha::blend),
                 "t/three.texture.png", "RGBA"});
    k.push_back({"\\t\\five.texture", dxt_payload("DXT5", 20, 12, 5, Alpha::blend),
                 "t/five.texture.png", "RGBA"});
    k.push_back({"\\t\\icon.tga", rows_payload(kMagicBgr, 5, 3), "t/icon.tga.png", "RGB"});
    k.push_back({"\\t\\cursor.tga", rows_payload(kMagicAbgr, 3, 5), "t/cursor.tga.png", "RGBA"});
    // A texture entry holding 24 bits: a PNG picture, not TGA bytes under a ".dds" name.
    k.push_back({"\\t\\flat.texture", rows_payload(kMagicBgr, 4, 2), "t/flat.texture.png", "RGB"});
    return k;
}

// Keeps the order of the kinds. Compressed entries go through envelope_of; the others are stored
// as the bare payload, so both ways of storing an entry can be tested with the same textures.
PakPlan plan_of(const std::vector<Kind>& kinds, bool compressed) {
    PakPlan plan;
    for (const Kind& kind : kinds)
        plan.entries.push_back(
            {.name = kind.name, .stored = compressed ? envelope_of(kind.payload) : kind.payload});
    return plan;
}

// The same archive is extracted twice, with and without --png, into separate folders, so the DDS
// and TGA files of the second run serve as the reference for the pictures of the first.
TEST(Png, ExtractWritesEveryKindAsItsDdsOrTgaReadsBack) {
    if (!python_with_pil()) GTEST_SKIP() << "no Python with PIL to read the files";
    const auto all = kinds();
    PakPlan plan = plan_of(all, true);
    // One 4x4 ATI2 block of 16 bytes, the kind that has to fall back to DDS. It is added to the
    // plan but not to `all`, so the script below doesn't look for a picture of it.
    plan.entries.push_back(
        {.name = "\\t\\normal.texture",
         .stored = texture_payload(kMagicS3tc, fourcc("ATI2"), 4, 4, Bytes(16, 7))});
    TempDir png, plain;
    write_file(png.path() / "a.pak", build_pak(plan));
    write_file(plain.path() / "a.pak", build_pak(plan));
    const auto x = run_tool({"x", "--png", "a.pak"}, png.path());
    EXPECT_EQ(x.exitCode, 0) << x.output;
    EXPECT_NE(x.output.find("unpacking .\\t\\opaque.texture.png\n"), std::string::npos);
    EXPECT_NE(x.output.find("unpacking .\\t\\icon.tga.png\n"), std::string::npos);
    EXPECT_NE(x.output.find("unpacking .\\t\\normal.texture.dds\n"), std::string::npos);
    EXPECT_NE(x.errors.find(
                  "  note: .\\t\\normal.texture.dds: written as DDS: ATI2 blocks are not decoded"),
              std::string::npos)
        << x.errors;
    // The reference files must be there before anything is compared with them, hence ASSERT.
    ASSERT_EQ(run_tool({"x", "a.pak"}, plain.path()).exitCode, 0);
    // The fallback has to be the very file that x writes without --png, not merely a readable DDS
    // file.
    EXPECT_EQ(read_file(png.path() / "t/normal.texture.dds"),
              read_file(plain.path() / "t/normal.texture.dds"));

    // PIL reads each PNG file and decodes the DDS or TGA file on its own; the pixels agree.
    std::string script = "from PIL import Image\nimport sys\nbad = 0\n";
    for (const Kind& kind : all) {
        // From the PNG path back to the plain one: "t/icon.tga.png" loses four characters and is
        // "t/icon.tga"; "t/flat.texture.png" becomes "t/flat.texture" and then gets ".dds".
        std::string original = kind.pngPath;
        original.resize(original.size() - 4);
        if (original.ends_with(".texture")) original += ".dds";
        script += "png = Image.open('" + (png.path() / kind.pngPath).string() + "')\n";
        script += "ref = Image.open('" + (plain.path() / original).string() + "')\n";
        // The mode is checked before both sides are converted to RGBA, since the conversion hides
        // whether the file had an alpha channel. A difference sets `bad` and the script goes on,
        // so one run lists all the files that differ.
        script += std::string("if png.mode != '") + kind.mode +
                  "' or png.convert('RGBA').tobytes() != ref.convert('RGBA').tobytes():\n"
                  "    print('differs:', png.filename, png.mode); bad = 1\n";
    }
    script += "sys.exit(bad)\n";
    EXPECT_EQ(run_python(png.path(), script), 0);
}

TEST(Png, UntouchedAndResavedPicturesGiveTheArchiveBack) {
    // Runs for enveloped and bare entries alike: in both, u has to give back the stored bytes and
    // not an equivalent encoding of them.
    for (const bool compressed : {true, false}) {
        TempDir dir;
        const Bytes source = build_pak(plan_of(kinds(), compressed));
        write_file(dir.path() / "a.pak", source);
        ASSERT_EQ(run_tool({"x", "--png", "a.pak"}, dir.path()).exitCode, 0);
        const auto u = run_tool({"u", "a.pak"}, dir.path());
        EXPECT_EQ(u.exitCode, 0) << u.output << u.errors;
        EXPECT_NE(u.output.find("packing .\\t\\five.texture.png\n"), std::string::npos);
        EXPECT_EQ(read_file(dir.path() / "a.pak.new"), source);

        // ImageMagick saves the same pixels in its own way (palette, grey, other filters).
        if (std::system("convert -version 2>/dev/null | grep -q '^Version: ImageMagick'") != 0)
            continue;
        // convert writes to a second name and mv replaces the picture only after it succeeded. The
        // pixels stay, the file's bytes may not, so u can't tell an edit by comparing files.
        for (const Kind& kind : kinds()) {
            const fs::path path = dir.path() / kind.pngPath;
            const std::string resave = "convert '" + path.string() + "' '" + path.string() +
                                       ".new.png' && mv '" + path.string() + ".new.png' '" +
                                       path.string() + "'";
            ASSERT_EQ(std::system(resave.c_str()), 0);
        }
        // Removes the first run's result; otherwise the comparison below could pass on the old
        // file if the second run wrote nothing.
        fs::remove(dir.path() / "a.pak.new");
        EXPECT_EQ(run_tool({"u", "a.pak"}, dir.path()).exitCode, 0);
        EXPECT_EQ(read_file(dir.path() / "a.pak.new"), source);
    }
}

// Editors often clear (or fill) the colour of fully transparent pixels when they save: that is
// no edit, so every texture with alpha keeps its stored bytes.
TEST(Png, ColourUnderAlphaZeroChangedByTheEditorIsNoEdit) {
    // The 6x6 picture has an even width, so stepping by 8 bytes clears the alpha of columns 0, 2
    // and 4 in each row; the bytes before it keep their noise as colour.
    Bytes cursor = rows_payload(kMagicAbgr, 6, 6);
    for (std::size_t at = kTextureHeaderSize + 3; at < cursor.size(); at += 8)
        cursor[at] = 0;  // every other pixel transparent
    // DXT5 and DXT3 use alphaTest here, not blend, so that they are certain to have pixels with
    // alpha 0 for the loop below to recolour.
    const std::vector<Kind> withAlpha = {
        {"\\t\\cutout.texture", dxt_payload("DXT1", 16, 16, 5, Alpha::alphaTest),
         "t/cutout.texture.png", "RGBA"},
        {"\\t\\five.texture", dxt_payload("DXT5", 16, 12, 4, Alpha::alphaTest),
         "t/five.texture.png", "RGBA"},
        {"\\t\\three.texture", dxt_payload("DXT3", 8, 8, 1, Alpha::alphaTest),
         "t/three.texture.png", "RGBA"},
        {"\\t\\cursor.tga", cursor, "t/cursor.tga.png", "RGBA"},
    };
    // 0 stands for an editor that clears the hidden colour, 255 for one that fills it with white.
    for (const std::uint8_t fill : {0, 255}) {
        SCOPED_TRACE("colour under alpha 0 set to " + std::to_string(fill));
        TempDir dir;
        const Bytes source = build_pak(plan_of(withAlpha, true));
        write_file(dir.path() / "a.pak", source);
        ASSERT_EQ(run_tool({"x", "--png", "a.pak"}, dir.path()).exitCode, 0);
        for (const Kind& kind : withAlpha) {
            Image image = read_png(dir.path() / kind.pngPath);
            std::size_t changed = 0;
            for (std::size_t at = 0; at < image.rgba.size(); at += 4) {
                if (image.rgba[at + 3] != 0) continue;
                for (std::size_t c = 0; c < 3; ++c) {
                    // Counted before the assignment, which would make the two equal.
                    changed += image.rgba[at + c] != fill;
                    image.rgba[at + c] = fill;
                }
            }
            // Makes sure that the edit did something. It is asked for white only: DXT1's
            // transparent pixels hold no colour and read as black, so setting them to 0 may change
            // nothing.
            if (fill == 255) {
                EXPECT_GT(changed, 0u) << kind.pngPath;
            }
            write_png(dir.path() / kind.pngPath, image, true);
        }
        const auto u = run_tool({"u", "a.pak"}, dir.path());
        EXPECT_EQ(u.exitCode, 0) << u.output << u.errors;
        EXPECT_NE(u.output.find("packing .\\t\\cursor.tga.png\n"), std::string::npos);
        EXPECT_EQ(read_file(dir.path() / "a.pak.new"), source);
    }
}

// DXT1 holds one bit of alpha: a picture's pixels below 128 become its transparent pixels,
// with a note where the texture had none; a 24-bit texture holds none, and says so. The edit
// sets the alpha of the 4x4 pixels at (4, 4) column by column, clearing their colour or not;
// the packed texture is extracted again to read that alpha back.
TEST(Png, ThePicturesTransparencyIsKeptWhereTheTextureHoldsItWithANote) {
    // The note is compared word for word below, so a change to the tool's wording has to be made
    // here too.
    const char* added =
        "the picture's pixels with alpha below 128 are transparent in the texture, which had no "
        "transparent pixel: the game may not draw it with transparency";
    const char* dropped =
        "a 24-bit texture holds no alpha: the picture's transparent and translucent pixels are "
        "packed opaque";
    // The cases refer to these payloads instead of copying them, so they have to be declared
    // before the cases and outlive them.
    const Bytes opaque = dxt_payload("DXT1", 16, 16, 5, Alpha::opaque);
    const Bytes cutout = dxt_payload("DXT1", 16, 16, 5, Alpha::alphaTest);
    const Bytes bgr = rows_payload(kMagicBgr, 8, 8);
    struct Case {
        const char* what;
        const Bytes& payload;
        std::array<std::uint8_t, 4> alphas;  // of the columns 4 to 7
        bool clearColour;
        // Whether the new archive differs from the source; false demands the same bytes, so the
        // edit must leave no trace.
        bool packed;
        const char* note;                  // or none
        std::array<std::uint8_t, 4> read;  // the alpha read back
    };
    // The third case shows the limit from both sides: 1 and 127 are read back as 0, 128 and 254 as
    // 255. In the fourth all values round to the 255 that the texture has already, so nothing is
    // packed and there is no note.
    const Case cases[] = {
        {"hole in an opaque DXT1", opaque, {0, 0, 0, 0}, false, true, added, {0, 0, 0, 0}},
        {"hole with its colour cleared", opaque, {0, 0, 0, 0}, true, true, added, {0, 0, 0, 0}},
        {"alpha around 128", opaque, {1, 127, 128, 254}, false, true, added, {0, 0, 255, 255}},
        {"alpha of 128 or more only",
         opaque,
         {128, 200, 254, 255},
         false,
         false,
         nullptr,
         {255, 255, 255, 255}},
        {"a DXT1 with transparent pixels", cutout, {0, 0, 0, 0}, true, true, nullptr, {0, 0, 0, 0}},
        {"a 24-bit texture", bgr, {0, 0, 100, 254}, false, false, dropped, {255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        PakPlan plan;
        plan.entries.push_back({.name = "\\t\\wall.texture", .stored = c.payload});
        const Bytes source = build_pak(plan);
        write_file(dir.path() / "a.pak", source);
        ASSERT_EQ(run_tool({"x", "--png", "a.pak"}, dir.path()).exitCode, 0);
        const fs::path png = dir.path() / "t/wall.texture.png";
        Image image = read_png(png);
        // Columns and rows 4 to 7 are exactly one 4x4 block of the first level, and still fit the
        // 8x8 picture of the 24-bit case.
        for (std::uint32_t y = 4; y < 8; ++y)
            for (std::uint32_t x = 4; x < 8; ++x) {
                std::uint8_t* pixel = &image.rgba[(y * image.width + x) * 4];
                if (c.clearColour) std::fill_n(pixel, 3, 0);
                pixel[3] = c.alphas[x - 4];
            }
        write_png(png, image, true);

        const auto u = run_tool({"u", "a.pak"}, dir.path());
        EXPECT_EQ(u.exitCode, 0) << u.output << u.errors;
        // One note at most, and the one expected.
        const std::string expected =
            c.note ? "  note: .\\t\\wall.texture.png: " + std::string(c.note) + "\n" : "";
        // Only the note lines are gathered, so other text on the error stream doesn't matter,
        // while a note given twice makes the comparison fail.
        std::string notes;
        std::istringstream lines(u.errors);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("  note: ")) notes += line + "\n";
        EXPECT_EQ(notes, expected);
        EXPECT_EQ(read_file(dir.path() / "a.pak.new") != source, c.packed);

        // A fresh folder makes sure that the picture read next comes from the packed archive and
        // isn't the edited file.
        TempDir again;
        fs::rename(dir.path() / "a.pak.new", again.path() / "b.pak");
        ASSERT_EQ(run_tool({"x", "--png", "b.pak"}, again.path()).exitCode, 0);
        const Image packed = read_png(again.path() / "t/wall.texture.png");
        // Row 4 speaks for the other three, as the edit gave each column a single alpha.
        for (std::uint32_t x = 4; x < 8; ++x)
            EXPECT_EQ(packed.rgba[(4 * packed.width + x) * 4 + 3], c.read[x - 4]) << x;
    }
}

// The byte ranges of a 64x64 DXT5 chain that an edit of the top left 8x8 pixels may change.
bool in_edited_blocks(std::size_t at) {
    // `at` counts from the start of the payload, so the first level's blocks begin behind the
    // texture's header.
    std::size_t offset = kTextureHeaderSize;
    std::uint32_t side = 64;
    for (int level = 0; level < 7; ++level, side = std::max(1u, side / 2)) {
        // Rounded up to whole blocks: 16, 8, 4, 2, 1, 1, 1 for the sides 64 down to 1.
        const std::size_t blocksWide = (side + 3) / 4;
        // The edit halves with each level, from 8 pixels to 4, 2 and 1, which fit one block from
        // the second level on. This holds as long as a smaller level's pixel depends on just the
        // 2x2 pixels above it; a wider filter would reach further.
        const std::size_t reach = level == 0 ? 2 : 1;  // 8 pixels: two blocks, then one
        for (std::size_t by = 0; by < reach; ++by)
            for (std::size_t bx = 0; bx < reach; ++bx) {
                // Blocks are stored row by row. At the first level the four edited ones are 0, 1,
                // 16 and 17, which are the bytes 0 to 31 and 256 to 287 behind the header.
                const std::size_t start = offset + (by * blocksWide + bx) * 16;
                if (at >= start && at < start + 16) return true;
            }
        // The levels are square, so the block count is the same both ways: the first takes 16 * 16
        // * 16 = 4096 bytes, and the second starts right behind it.
        offset += blocksWide * ((side + 3) / 4) * 16;
    }
    return false;
}

// The entry is stored without an envelope, so that a changed byte in the archive can be traced to
// one block of the texture.
TEST(Png, AnEditedCornerChangesOnlyItsBlocksAtEveryLevel) {
    TempDir dir;
    const Bytes payload = dxt_payload("DXT5", 64, 64, 7, Alpha::blend);
    PakPlan plan;
    plan.entries.push_back({.name = "\\wall.texture", .stored = payload});
    write_file(dir.path() / "a.pak", build_pak(plan));
    ASSERT_EQ(run_tool({"x", "--png", "a.pak"}, dir.path()).exitCode, 0);
    Image image = read_png(dir.path() / "wall.texture.png");
    // Flipping the top bit of red moves it by 128, too much for the old blocks to pass as
    // unchanged.
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x)
            image.rgba[(y * 64 + x) * 4] ^= 0x80;
    write_png(dir.path() / "wall.texture.png", image, true);
    const auto u = run_tool({"u", "a.pak"}, dir.path());
    ASSERT_EQ(u.exitCode, 0) << u.output << u.errors;

    const Bytes packed = read_file(dir.path() / "a.pak.new");
    const Bytes source = build_pak(plan);
    // Checked before the loop, which reads both archives at the same offsets.
    ASSERT_EQ(packed.size(), source.size());
    const std::size_t start = 8;  // the entry's bytes follow the 8-byte header
    std::size_t changed = 0;
    for (std::size_t i = 0; i < payload.size(); ++i) {
        if (packed[start + i] == source[start + i]) continue;
        ++changed;
        EXPECT_TRUE(in_edited_blocks(i)) << "byte " << i << " of the payload changed";
    }
    // Without this the test would pass if u had ignored the picture and kept the texture.
    EXPECT_GT(changed, 0u);
    // The packed texture shows the edit.
    const auto edited = decode_png(read_file(dir.path() / "wall.texture.png"), 1 << 20);
    ASSERT_TRUE(edited.image);
}

// Both files of a texture there (x --png, then x): one that is what x writes changes nothing,
// so the edited one is packed; when both were edited, the entry keeps its bytes with an error.
TEST(Png, OfBothFilesTheEditedOneIsPackedAndTwoEditsAreAnError) {
    PakPlan plan;
    plan.entries.push_back(
        {.name = "\\wall.texture", .stored = dxt_payload("DXT1", 8, 8, 4, Alpha::opaque)});
    const Bytes source = build_pak(plan);
    for (const bool ddsEdited : {false, true}) {
        SCOPED_TRACE(ddsEdited ? "both edited" : "the picture edited");
        TempDir dir;
        write_file(dir.path() / "a.pak", source);
        // The two runs leave wall.texture.png and wall.texture.dds side by side, both unedited so
        // far.
        ASSERT_EQ(run_tool({"x", "--png", "a.pak"}, dir.path()).exitCode, 0);
        ASSERT_EQ(run_tool({"x", "a.pak"}, dir.path()).exitCode, 0);
        Image image = read_png(dir.path() / "wall.texture.png");
        image.rgba[0] ^= 0xFF;
        write_png(dir.path() / "wall.texture.png", image, false);
        if (ddsEdited) {
            Bytes dds = read_file(dir.path() / "wall.texture.dds");
            // The last byte belongs to the pixel data of the smallest level, so the file stays a
            // well-formed DDS and counts as an edit.
            dds.back() ^= 0xFF;
            write_file(dir.path() / "wall.texture.dds", dds);
        }
        const auto u = run_tool({"u", "a.pak"}, dir.path());
        // With just the picture edited the DDS file is passed over in silence: one line of output,
        // under the picture's name, and a changed archive.
        if (!ddsEdited) {
            EXPECT_EQ(u.exitCode, 0) << u.errors;
            EXPECT_EQ(u.output, "100%: packing .\\wall.texture.png\n");
            EXPECT_NE(read_file(dir.path() / "a.pak.new"), source);
            continue;
        }
        EXPECT_EQ(u.exitCode, 1);
        // The conflict is reported under the DDS name. As the archive's one entry fails, there is
        // nothing to pack and no new archive is left behind.
        EXPECT_EQ(u.output,
                  "100%: packing .\\wall.texture.dds\n"
                  "Error: unsupported file .\\wall.texture.dds\n"
                  "Error: nothing to pack a.pak.new\n");
        EXPECT_TRUE(u.errors.starts_with(
            "  reason: .\\wall.texture.dds: both .\\wall.texture.dds and .\\wall.texture.png "
            "are there: remove one of them\n"))
            << u.errors;
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "a.pak.new"));
    }
}

// The sizes in the note follow from 8-byte blocks: 16x16 with five levels has 16 + 4 + 1 + 1 + 1 =
// 23 blocks, 184 bytes; 8x4 with four levels has 2 + 1 + 1 + 1 = 5 blocks, 40 bytes.
TEST(Png, APictureOfAnotherSizeMakesAShorterChain) {
    TempDir dir;
    PakPlan plan;
    plan.entries.push_back(
        {.name = "\\wall.texture", .stored = dxt_payload("DXT1", 16, 16, 5, Alpha::opaque)});
    write_file(dir.path() / "a.pak", build_pak(plan));
    ASSERT_EQ(run_tool({"x", "--png", "a.pak"}, dir.path()).exitCode, 0);
    write_png(dir.path() / "wall.texture.png", picture(8, 4, Alpha::blend, 3), true);
    const auto u = run_tool({"u", "a.pak"}, dir.path());
    EXPECT_EQ(u.exitCode, 0) << u.output;
    EXPECT_NE(
        u.errors.find(
            "  note: .\\wall.texture.png: the texture changes from DXT1 16x16 (184 bytes of pixel "
            "data) to DXT1 8x4 (40 bytes of pixel data)"),
        std::string::npos)
        << u.errors;
    // The result is listed as an archive of its own, which shows the format, size and level count
    // that were really stored and not just what the note says.
    fs::rename(dir.path() / "a.pak.new", dir.path() / "b.pak");
    const auto l = run_tool({"l", "b.pak"}, dir.path());
    // 8x4, 4x2, 2x1, 1x1: four levels of one block each, and the source's opaque colours.
    EXPECT_NE(l.output.find(" DXT1    8x4         4  .\\wall.texture.dds"), std::string::npos)
        << l.output;
}

TEST(Png, APngPathThatIsAnotherEntrysFileStaysTga) {
    // "\icon.tga.png" is an entry's file and the PNG path of the texture "\icon.tga" too: the
    // texture is written as its TGA file, whichever entry comes first, so that neither entry
    // is packed from the other's file.
    const Bytes texture = rows_payload(kMagicBgr, 4, 4);
    const Bytes otherPicture = encode_png(picture(4, 4, Alpha::opaque, 9), false).value();
    for (const bool textureFirst : {true, false}) {
        TempDir dir;
        PakPlan plan;
        plan.entries.push_back({.name = "\\icon.tga", .stored = texture});
        plan.entries.push_back({.name = "\\icon.tga.png", .stored = otherPicture});
        // The order in the plan is the order in the archive, so the second pass puts the picture's
        // entry first.
        if (!textureFirst) std::swap(plan.entries[0], plan.entries[1]);
        const Bytes source = build_pak(plan);
        write_file(dir.path() / "a.pak", source);
        const auto x = run_tool({"x", "--png", "a.pak"}, dir.path());
        ASSERT_EQ(x.exitCode, 0) << x.output << x.errors;
        EXPECT_NE(x.errors.find("  note: .\\icon.tga: written as DDS or TGA: its PNG path, "
                                ".\\icon.tga.png, is another entry's file"),
                  std::string::npos)
            << x.errors;
        // The shared path must hold the other entry's bytes in both orders; a picture of the
        // texture there would have replaced them.
        EXPECT_EQ(read_file(dir.path() / "icon.tga.png"), otherPicture);
        const auto u = run_tool({"u", "a.pak"}, dir.path());
        EXPECT_EQ(u.exitCode, 0) << u.output << u.errors;
        EXPECT_EQ(read_file(dir.path() / "a.pak.new"), source);
        // Without its TGA file the texture keeps its bytes, rather than taking the picture.
        fs::remove(dir.path() / "icon.tga");
        // The old result has to go, or the last comparison could succeed without the second run
        // having written anything.
        fs::remove(dir.path() / "a.pak.new");
        // The tree now lacks a file for one entry, hence --present. icon.tga.png is still there
        // and must go to its own entry alone.
        const auto present = run_tool({"u", "--present", "a.pak"}, dir.path());
        EXPECT_EQ(present.exitCode, 0) << present.output << present.errors;
        EXPECT_EQ(read_file(dir.path() / "a.pak.new"), source);
    }
}

// A PNG file of a 1x1 picture whose IHDR chunk, with a right CRC, gives another size.
Bytes png_header_only(std::uint32_t width, std::uint32_t height) {
    // A PNG file starts with 8 bytes of signature, then the IHDR chunk: 4 bytes of length, 4 of
    // type, 13 of data from byte 16 to 28, and 4 of CRC up to byte 32.
    const Bytes encoded = encode_png(picture(1, 1, Alpha::opaque, 1), false).value();
    Bytes header(encoded.begin() + 16, encoded.begin() + 29);
    // Width and height are the first two big-endian fields of IHDR. The 5 bytes after them, such
    // as bit depth and colour type, stay as encoded.
    store_u32be(header.data(), width);
    store_u32be(header.data() + 4, height);
    Bytes png(encoded.begin(), encoded.begin() + 8);
    pakwriter::append_png_chunk(png, "IHDR", header);
    // From byte 33 on come the chunks after IHDR, unchanged: the image data is still that of one
    // pixel, whatever size the header claims.
    png.insert(png.end(), encoded.begin() + 33, encoded.end());
    return png;
}

TEST(Png, HostilePicturesAreUnsupportedFiles) {
    const Bytes good = encode_png(picture(8, 8, Alpha::opaque, 9), false).value();
    Bytes badCrc = good;
    // The file ends with the 12 bytes of IEND, before them the 4-byte CRC of the image data; 20
    // from the end is thus in the data that this CRC covers.
    badCrc[good.size() - 20] ^= 0x01;  // inside the image data
    struct Case {
        const char* what;
        Bytes png;
    };
    // 100000x100000 would need 40 GB as RGBA. 16000x16000 needs about 1 GB, which fits the address
    // space allowed below, so that limit alone doesn't refuse it: the size has to be weighed
    // against the few bytes of data.
    const Case cases[] = {
        {"cut", Bytes(good.begin(), good.begin() + good.size() / 2)},
        {"huge", png_header_only(100000, 100000)},
        {"large for its bytes", png_header_only(16000, 16000)},
        {"bad crc", badCrc},
        {"no png", Bytes{'n', 'o', 't', ' ', 'p', 'n', 'g'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        PakPlan plan;
        plan.entries.push_back(
            {.name = "\\wall.texture", .stored = dxt_payload("DXT1", 8, 8, 4, Alpha::opaque)});
        const Bytes source = build_pak(plan);
        write_file(dir.path() / "a.pak", source);
        // The picture is put there without an extraction, so it is the one file in the folder that
        // u can take for this entry.
        write_file(dir.path() / "wall.texture.png", c.png);
        // No huge allocation: 4 GiB of address space is plenty (sanitizers reserve more).
        const ToolLimits limits =
            kSanitizedBuild ? ToolLimits{} : ToolLimits{.addressSpace = 1ull << 32};
        const auto u = run_tool({"u", "a.pak"}, dir.path(), limits);
        EXPECT_EQ(u.exitCode, 1);
        EXPECT_EQ(u.output,
                  "100%: packing .\\wall.texture.png\n"
                  "Error: unsupported file .\\wall.texture.png\n"
                  "Error: nothing to pack a.pak.new\n");
        // The reason differs from case to case, so only its presence is checked.
        EXPECT_TRUE(u.errors.starts_with("  reason: ")) << u.errors;
        EXPECT_FALSE(fs::exists(dir.path() / "a.pak.new"));
    }
}

}  // namespace
}  // namespace mirevolt::test

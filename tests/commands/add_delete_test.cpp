// Commands a and d through the executable: new entries named, converted, flagged and ordered
// as the archive's own, refusals that write nothing, deletion by name and wildcard.
#include <gtest/gtest.h>

#include <filesystem>

#include <sstream>

#include "archive/pak_directory.hpp"
#include "codec/png.hpp"
#include "tests/support/pak_names.hpp"
#include "tests/support/tool_run.hpp"
#include "tools/pak_writer.hpp"
#include "tools/sample_archive.hpp"

namespace mirevolt::test {
namespace {

std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : snapshot_tree(dir))
        names.push_back(name);
    return names;
}

// The lines of `l` for the archive, without its closing line.
std::vector<std::string> listed(const fs::path& archive) {
    const auto result = run_tool({"l", archive.filename().string()}, archive.parent_path());
    EXPECT_EQ(result.exitCode, 0);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = result.output.find('\n', start)) != std::string::npos;
         start = end + 1)
        lines.push_back(result.output.substr(start, end - start));
    if (!lines.empty()) lines.pop_back();
    return lines;
}

// Each kind of file added from another folder (--dir) into another archive (--output), then
// read back: x writes the same files, l shows them, t finds every entry sound.
TEST(AddDelete, AddEachKindAndReadItBack) {
    TempDir dir;
    write_file(dir.path() / "game.pak", build_pak(pakwriter::sample_plan()));
    ASSERT_EQ(run_tool({"x", "game.pak", "-C", "tree"}, dir.path()).exitCode, 0);
    const fs::path tree = dir.path() / "tree";
    const Bytes brick = read_file(tree / "textures/walls/brick.texture.dds");
    const Bytes icon = read_file(tree / "textures/ui/icon.tga");
    write_file(tree / "mod/readme.txt", to_bytes("a new file"));
    write_file(tree / "mod/stone.texture.dds", brick);
    write_file(tree / "mod/Sign.tga", icon);

    const auto result =
        run_tool({"a", "game.pak", "--dir", "tree", "-o", "out.pak", "mod\\*"}, dir.path());
    EXPECT_EQ(result.output,
              "033%: adding .\\mod\\readme.txt\n"
              "066%: adding .\\mod\\Sign.tga\n"
              "100%: adding .\\mod\\stone.texture.dds\n");
    EXPECT_EQ(result.exitCode, 0);
    // game.pak, out.pak, and the tree's record of what x wrote
    EXPECT_EQ(files_in(dir.path()).size(), files_in(tree).size() + 3);

    const auto lines = listed(dir.path() / "out.pak");
    ASSERT_EQ(lines.size(), 9u);
    // The sample's .txt entry is compressed without a marker, and so are most of its entries.
    EXPECT_EQ(lines[6], "        10         41 c-- file    -           -  .\\mod\\readme.txt");
    EXPECT_EQ(lines[7], "       128        120 c-- BGR24   8x4         -  .\\mod\\Sign.tga");
    EXPECT_EQ(lines[8],
              "       216        239 c-- DXT1    16x16       5  .\\mod\\stone.texture.dds");
    EXPECT_EQ(run_tool({"t", "out.pak"}, dir.path()).exitCode, 0);

    ASSERT_EQ(run_tool({"x", "out.pak", "-C", "again"}, dir.path()).exitCode, 0);
    EXPECT_EQ(snapshot_tree(dir.path() / "again"), snapshot_tree(tree));
}

// The flags of new entries, seen in l's third column.
TEST(AddDelete, NewEntriesFollowTheArchivesConventions) {
    // txt: stored and marked 2 to 1; lua: compressed, unmarked; ini: one of each (ties);
    // over all: compressed 4 to 3, marked 4 to 3.
    auto entry = [](std::string name, bool compressed, bool marker) {
        const Bytes payload = to_bytes("some content of " + name);
        return PlanEntry{.name = std::move(name),
                         .stored = compressed ? envelope_of(payload) : payload,
                         .trailer = marker};
    };
    PakPlan plan;
    plan.entries = {entry("\\a.txt", false, true), entry("\\b.TXT", false, true),
                    entry("\\c.txt", true, false), entry("\\d.lua", true, false),
                    entry("\\e.ini", true, true),  entry("\\f.ini", false, false),
                    entry("\\g.dat", true, true)};
    struct Case {
        std::vector<std::string> switches;
        std::vector<std::string> flags;  // of n.bin, n.ini, n.lua and n.Txt, as sorted
    };
    const Case cases[] = {
        {{}, {"ct-", "c--", "c--", "-t-"}},
        {{"--store"}, {"-t-", "---", "---", "-t-"}},
        {{"--compress", "--no-marker"}, {"c--", "c--", "c--", "c--"}},
        {{"--marker"}, {"ct-", "ct-", "ct-", "-t-"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.switches));
        TempDir dir;
        write_file(dir.path() / "a.pak", build_pak(plan));
        for (const char* name : {"n.Txt", "n.lua", "n.ini", "n.bin"})
            write_file(dir.path() / name, to_bytes(std::string("new ") + name));
        std::vector<std::string> args = {"a", "a.pak", "n.*"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        ASSERT_EQ(run_tool(args, dir.path()).exitCode, 0);
        const auto lines = listed(dir.path() / "a.pak.new");
        ASSERT_EQ(lines.size(), 11u);
        std::vector<std::string> flags;
        for (std::size_t i = 7; i < lines.size(); ++i)
            flags.push_back(lines[i].substr(22, 3));
        EXPECT_EQ(flags, c.flags);
        EXPECT_TRUE(lines[7].ends_with(".\\n.bin"));
    }

    // An empty archive shows nothing: ties, compressed without a marker.
    TempDir dir;
    write_file(dir.path() / "a.pak", build_pak(PakPlan{}));
    write_file(dir.path() / "x.txt", to_bytes("text"));
    ASSERT_EQ(run_tool({"a", "a.pak", "x.txt"}, dir.path()).exitCode, 0);
    EXPECT_EQ(
        listed(dir.path() / "a.pak.new"),
        std::vector<std::string>{"         4         35 c-- file    -           -  .\\x.txt"});
}

// Each file that can't be added is named with its reason, and nothing is written.
TEST(AddDelete, RefusedFilesStopBeforeAnythingIsWritten) {
    TempDir dir;
    write_file(dir.path() / "a.pak", build_pak(pakwriter::sample_plan()));
    // "\", 200 bytes, "\" and 58 bytes: a name of 260 bytes, one more than a name holds.
    const std::string folder(200, 'd');
    const std::string tooLong = folder + "/" + std::string(58, 'n');
    write_file(dir.path() / tooLong, to_bytes("too long by one"));
    write_file(dir.path() / "maps/a.textures/b.bin", to_bytes("x cuts at .texture"));
    write_file(dir.path() / "README/notes.txt", to_bytes("case collision"));
    write_file(dir.path() / "fine.txt", to_bytes("fine"));
    const auto result =
        run_tool({"a", "a.pak", "fine.txt", "d*", "maps\\a.textures\\b.bin", "README/notes.txt",
                  "missing.txt", "../up.txt", "nothing*", "a.pak"},
                 dir.path());
    // Where the file system folds letter case, README\notes.txt is the entry's own file.
    const std::string collision =
        testing_windows_build() ? "" : "Error: unsupported file .\\README\\notes.txt\n";
    EXPECT_EQ(result.output,
              "Error: can't open file ../up.txt\n"
              "Error: can't open file nothing*\n"
              "Error: unsupported file .\\" +
                  folder + "\\" + std::string(58, 'n') +
                  "\n"
                  "Error: unsupported file .\\maps\\a.textures\\b.bin\n" +
                  collision +
                  "Error: can't open file .\\missing.txt\n"
                  "Error: unsupported file .\\a.pak\n");
    EXPECT_NE(result.errors.find("260 bytes long; a name holds at most 259"), std::string::npos);
    EXPECT_NE(result.errors.find("x would write the entry \\maps\\a.textures\\b.bin to "
                                 ".\\maps\\a.texture.dds"),
              std::string::npos);
    if (!testing_windows_build()) {
        EXPECT_NE(
            result.errors.find("differs only in letter case from the entry \\readme\\notes.txt"),
            std::string::npos);
    }
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_FALSE(fs::exists(dir.path() / "a.pak.new"));
}

Image solid(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> rgba) {
    Image image{width, height, {}};
    for (std::uint32_t i = 0; i < width * height; ++i)
        image.rgba.insert(image.rgba.end(), rgba.begin(), rgba.end());
    return image;
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> result;
    for (std::string word; in >> word;)
        result.push_back(word);
    return result;
}

// PNG pictures become textures by their alpha: DXT1 or DXT5 with the full chain that the
// sample's texture holds, 24 or 32 bits for a TGA picture; x --png gives the pixels back.
TEST(AddDelete, PngPicturesBecomeTexturesByTheirAlpha) {
    TempDir dir;
    write_file(dir.path() / "game.pak", build_pak(pakwriter::sample_plan()));
    const Image red = solid(16, 16, {255, 0, 0, 255});
    const Image clear = solid(8, 8, {0, 0, 255, 128});
    const Image flat = solid(4, 2, {10, 20, 30, 255});
    const Image see = solid(4, 2, {10, 20, 30, 40});
    write_file(dir.path() / "new/opaque.texture.png", encode_png(red, false).value());
    write_file(dir.path() / "new/clear.texture.png", encode_png(clear, true).value());
    write_file(dir.path() / "new/flat.tga.png", encode_png(flat, false).value());
    write_file(dir.path() / "new/see.tga.png", encode_png(see, true).value());
    const auto result = run_tool({"a", "game.pak", "new\\*"}, dir.path());
    ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
    const auto lines = listed(dir.path() / "game.pak.new");
    ASSERT_EQ(lines.size(), 10u);
    const std::vector<std::vector<std::string>> expected = {
        {"DXT5", "8x8", "4", ".\\new\\clear.texture.dds"},
        {"BGR24", "4x2", "-", ".\\new\\flat.tga"},
        {"DXT1", "16x16", "5", ".\\new\\opaque.texture.dds"},
        {"ABGR32", "4x2", "-", ".\\new\\see.tga"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto got = words(lines[6 + i]);
        ASSERT_EQ(got.size(), 7u) << lines[6 + i];
        EXPECT_EQ(std::vector<std::string>(got.begin() + 3, got.end()), expected[i]);
    }
    ASSERT_EQ(run_tool({"x", "--png", "-C", "back", "game.pak.new", "new\\*"}, dir.path()).exitCode,
              0);
    for (const auto& [name, image] :
         {std::pair{"opaque.texture.png", &red}, std::pair{"flat.tga.png", &flat},
          std::pair{"see.tga.png", &see}}) {
        const DecodedPng back = decode_png(read_file(dir.path() / "back/new" / name), 1 << 20);
        ASSERT_TRUE(back.image) << name;
        EXPECT_EQ(back.image->rgba, image->rgba) << name;
    }
}

// A file that passes the plan but can't be converted when its turn comes: an archive without
// it is not written either.
TEST(AddDelete, NewFileThatCantBeConvertedWritesNothing) {
    TempDir dir;
    write_file(dir.path() / "a.pak", build_pak(pakwriter::sample_plan()));
    Bytes tga(18 + 2, 0);
    tga[2] = 2;    // uncompressed true-colour
    tga[12] = 1;   // width
    tga[14] = 1;   // height
    tga[16] = 16;  // bits per pixel: the game's textures hold 24 or 32
    write_file(dir.path() / "new/bad.tga", tga);
    write_file(dir.path() / "new/good.txt", to_bytes("fine"));
    const auto result = run_tool({"a", "a.pak", "new/*"}, dir.path());
    EXPECT_EQ(result.output,
              "050%: adding .\\new\\bad.tga\n"
              "Error: unsupported file .\\new\\bad.tga\n");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(files_in(dir.path()),
              (std::vector<std::string>{"a.pak", "new/bad.tga", "new/good.txt"}));
}

// Files of existing entries are packed as u packs them, in archive order; new entries follow,
// ordered by name with letter case folded; the new archive holds exactly that.
TEST(AddDelete, ReplaceAndAddInOneRun) {
    TempDir dir;
    PakPlan plan = pakwriter::plain_plan({{"\\b.txt", "old b"}, {"\\a.txt", "old a"}});
    plan.bias = 18520;
    plan.entries[0].trailer = true;
    write_file(dir.path() / "a.pak", build_pak(plan));
    write_file(dir.path() / "a.txt", to_bytes("new a"));
    write_file(dir.path() / "b.txt", to_bytes("new b"));
    write_file(dir.path() / "Z.txt", to_bytes("zed"));
    write_file(dir.path() / "_.txt", to_bytes("underscore"));
    write_file(dir.path() / "sub/c.txt", to_bytes("c"));

    const auto result = run_tool(
        {"a", "a.pak", "Z.txt", "a.txt", "*_*", "sub/c.txt", "b.txt", "./b.txt"}, dir.path());
    EXPECT_EQ(result.output,
              "020%: packing .\\b.txt\n"
              "040%: packing .\\a.txt\n"
              "060%: adding .\\_.txt\n"
              "080%: adding .\\sub\\c.txt\n"
              "100%: adding .\\Z.txt\n");
    EXPECT_EQ(result.exitCode, 0);

    // Plain entries with one of two marked: new ones are plain, without a marker (a tie).
    PakPlan expected = pakwriter::plain_plan({{"\\b.txt", "new b"},
                                              {"\\a.txt", "new a"},
                                              {"\\_.txt", "underscore"},
                                              {"\\sub\\c.txt", "c"},
                                              {"\\Z.txt", "zed"}});
    expected.bias = 18520;
    expected.entries[0].trailer = true;
    EXPECT_EQ(read_file(dir.path() / "a.pak.new"), build_pak(expected));
}

TEST(AddDelete, DeleteByWildcardAndEverything) {
    TempDir dir;
    const PakPlan plan = pakwriter::sample_plan();
    write_file(dir.path() / "a.pak", build_pak(plan));
    const auto result = run_tool({"d", "a.pak", "TEXTURES\\*", "*.lua"}, dir.path());
    EXPECT_EQ(result.output,
              "025%: deleting .\\data\\scripts\\main.lua\n"
              "050%: deleting .\\textures\\walls\\brick.texture.dds\n"
              "075%: deleting .\\textures\\ui\\icon.tga\n"
              "100%: deleting .\\textures\\ui\\cursor.tga\n");
    EXPECT_EQ(result.exitCode, 0);
    PakPlan expected = plan;
    expected.entries = {plan.entries[0], plan.entries[1]};
    EXPECT_EQ(read_file(dir.path() / "a.pak.new"), build_pak(expected));

    // Every entry: the header, no entries, and a footer that keeps the source's bias.
    ASSERT_EQ(run_tool({"d", "a.pak.new", "*", "--output", "empty.pak"}, dir.path()).exitCode, 0);
    Bytes empty;
    for (const std::uint32_t value : {1u, 0u, 8u + plan.bias})
        append_u32le(empty, value);
    EXPECT_EQ(read_file(dir.path() / "empty.pak"), empty);
    EXPECT_EQ(run_tool({"t", "empty.pak"}, dir.path()).exitCode, 0);

    // A name that selects nothing stops the command before anything is written.
    const auto none = run_tool({"d", "a.pak", "*.lua", "nope"}, dir.path());
    EXPECT_EQ(none.output, "Error: no entry matches nope\n");
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(read_file(dir.path() / "a.pak.new"), build_pak(expected));
}

// apply --add packs the mods' new files as a would (the last folder that has one wins); diff
// between the archives before and after names exactly what was added, and then deleted.
TEST(AddDelete, ApplyAddsNewFilesAndDiffNamesThem) {
    TempDir dir;
    write_file(dir.path() / "game.pak", build_pak(pakwriter::sample_plan()));
    write_file(dir.path() / "mod1/data/scripts/main.lua", to_bytes("print(1)\n"));
    write_file(dir.path() / "mod1/new/x.txt", to_bytes("first"));
    write_file(dir.path() / "mod2/new/x.txt", to_bytes("second"));
    write_file(dir.path() / "mod2/new/B.lua", to_bytes("b"));

    const auto applied = run_tool({"apply", "--add", "game.pak", "mod1", "mod2"}, dir.path());
    EXPECT_EQ(applied.output,
              "037%: packing .\\data\\scripts\\main.lua\n"
              "087%: adding .\\new\\B.lua\n"
              "100%: adding .\\new\\x.txt\n");
    EXPECT_EQ(applied.exitCode, 0);
    ASSERT_EQ(run_tool({"x", "game.pak", "new\\x.txt", "-C", "out"}, dir.path()).exitCode, 0);
    EXPECT_EQ(read_file(dir.path() / "out/new/x.txt"), to_bytes("second"));

    const auto added = run_tool({"diff", "game.pak.orig", "game.pak"}, dir.path());
    EXPECT_EQ(added.output,
              "changed \\data\\scripts\\main.lua\nadded \\new\\B.lua\nadded \\new\\x.txt\n");
    EXPECT_EQ(added.exitCode, 1);

    ASSERT_EQ(run_tool({"d", "game.pak", "new\\*", "-o", "slim.pak"}, dir.path()).exitCode, 0);
    const auto removed = run_tool({"diff", "game.pak", "slim.pak"}, dir.path());
    EXPECT_EQ(removed.output, "removed \\new\\B.lua\nremoved \\new\\x.txt\n");
    EXPECT_EQ(removed.exitCode, 1);
}

// a on an archive that isn't there makes it: the header word 1, the bias 0 or --bias, new
// entries compressed without a marker unless switches say otherwise (there are no entries to
// follow), never over a file, and nothing at all when a file can't be added.
TEST(AddDelete, AMakesAMissingArchive) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        const char* written;  // the archive made, or nullptr
        std::uint32_t bias;
        bool compressed, marker;
    };
    const std::vector<Case> cases = {
        {"defaults", {"a", "new.pak", "a.txt", "d/b.bin"}, 0, "new.pak", 0, true, false},
        {"bias",
         {"a", "--bias", "18519", "new.pak", "a.txt", "d/b.bin"},
         0,
         "new.pak",
         18519,
         true,
         false},
        {"switches",
         {"a", "--bias=18520", "--store", "--marker", "new.pak", "a.txt", "d/*"},
         0,
         "new.pak",
         18520,
         false,
         true},
        {"output",
         {"a", "-o", "out.pak", "new.pak", "a.txt", "d/b.bin"},
         0,
         "out.pak",
         0,
         true,
         false},
        {"bad bias", {"a", "--bias", "18521", "new.pak", "a.txt"}, 2, nullptr, 0, false, false},
        {"missing file", {"a", "new.pak", "a.txt", "gone.txt"}, 1, nullptr, 0, false, false},
        {"output there", {"a", "-o", "a.txt", "new.pak", "d/b.bin"}, 1, nullptr, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir.path() / "a.txt", to_bytes("alpha alpha alpha"));
        write_file(dir.path() / "d" / "b.bin", to_bytes("bb"));
        const auto before = snapshot_tree(dir.path());
        const auto result = run_tool(c.args, dir.path());
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output << result.errors;
        if (!c.written) {
            EXPECT_EQ(snapshot_tree(dir.path()), before);
            continue;
        }
        EXPECT_NE(result.errors.find("no such archive: a new one is made"), std::string::npos);
        EXPECT_EQ(result.output, "050%: adding .\\a.txt\n100%: adding .\\d\\b.bin\n");
        const Bytes archive = read_file(dir.path() / c.written);
        ASSERT_GE(archive.size(), 12u);
        EXPECT_EQ(load_u32le(archive.data()), kHeaderWord);
        const auto directory = read_pak_directory(memory_source(archive));
        ASSERT_TRUE(directory);
        EXPECT_EQ(directory->bias, c.bias);
        ASSERT_EQ(directory->entries.size(), 2u);
        for (const PakEntry& entry : directory->entries) {
            EXPECT_EQ(entry.compressed, c.compressed) << entry.name;
            EXPECT_EQ(entry.hasTrailer, c.marker) << entry.name;
        }
        EXPECT_EQ(run_tool({"t", c.written}, dir.path()).exitCode, 0);
        ASSERT_EQ(run_tool({"x", "-C", "back", c.written}, dir.path()).exitCode, 0);
        EXPECT_EQ(read_file(dir.path() / "back" / "d" / "b.bin"), to_bytes("bb"));
        EXPECT_FALSE(fs::exists(dir.path() / (std::string(c.written) + ".new")));
    }
}

}  // namespace
}  // namespace mirevolt::test

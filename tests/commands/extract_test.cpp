/*
 * Runs the tool's x command on small archives built in memory and checks three results: the
 * printed lines, the exit code and what is left on disk. An archive goes into a fresh temporary
 * directory and the tool starts with its working directory there, since extracted paths are
 * relative to it. Progress and error lines are compared in order, so a test also fixes what
 * happens to the entries after a failed one: they are still extracted, and the exit code is 1.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/pak_names.hpp"
#include "tests/support/tool_run.hpp"
#include "tools/pak_writer.hpp"
#include "tools/sample_archive.hpp"

namespace mirevolt::test {
namespace {

// Copies the whole range, zero bytes included, so a failed comparison shows readable text.
std::string text_of(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The archive lies in the directory it is unpacked into, so it counts as one of the files there
// afterwards.
ToolResult extract(const TempDir& dir, const PakPlan& plan) {
    write_file(dir.path() / "a.pak", build_pak(plan));
    return run_tool({"x", "a.pak"}, dir.path());
}

TEST(Extract, SampleArchiveGivesEveryFileExactly) {
    TempDir dir;
    const auto result = extract(dir, pakwriter::sample_plan());
    // The percentage is 100 * (entries started) / (entry count), rounded down: with six entries
    // the first gives 16 and the fourth 66. A texture is shown under its disk name, with ".dds"
    // added.
    EXPECT_EQ(result.output,
              "016%: unpacking .\\readme\\notes.txt\n"
              "033%: unpacking .\\data\\config\\settings.ini\n"
              "050%: unpacking .\\data\\scripts\\main.lua\n"
              "066%: unpacking .\\textures\\walls\\brick.texture.dds\n"
              "083%: unpacking .\\textures\\ui\\icon.tga\n"
              "100%: unpacking .\\textures\\ui\\cursor.tga\n");
    EXPECT_EQ(result.exitCode, 0);

    // Only the first 15 bytes, the length of this line with its newline, are compared.
    EXPECT_EQ(text_of(read_file(dir.path() / "readme/notes.txt")).substr(0, 15),
              "Sample archive\n");
    EXPECT_EQ(text_of(read_file(dir.path() / "data/scripts/main.lua")),
              "function main()\n    print(\"hello\")\nend\n");

    const Bytes dds = read_file(dir.path() / "textures/walls/brick.texture.dds");
    // 128 bytes are the "DDS " mark and its 124-byte header. DXT1 takes 8 bytes per 4 x 4 block
    // and at least one block per level, so the five levels take 128 + 32 + 8 + 8 + 8 = 184. The
    // assertion stops the test before the fixed offsets below are read from a shorter file.
    ASSERT_EQ(dds.size(), 128u + 184u);
    EXPECT_EQ(text_of(Bytes(dds.begin(), dds.begin() + 4)), "DDS ");
    // The header flags for caps, height, width and pixel format (0x1007), mipmap count (0x20000)
    // and linear size (0x80000).
    EXPECT_EQ(load_u32le(&dds[8]), 0xA1007u);
    EXPECT_EQ(load_u32le(&dds[12]), 16u);   // height
    EXPECT_EQ(load_u32le(&dds[16]), 16u);   // width
    EXPECT_EQ(load_u32le(&dds[20]), 128u);  // linear size of 16 x 16 DXT1
    EXPECT_EQ(load_u32le(&dds[28]), 5u);    // mipmap levels: 16, 8, 4, 2, 1
    EXPECT_EQ(load_u32le(&dds[84]), fourcc("DXT1"));

    const Bytes tga = read_file(dir.path() / "textures/ui/icon.tga");
    ASSERT_EQ(tga.size(), 18u + 8 * 4 * 3);
    // Type 2 is uncompressed true colour. Width 8 and height 4 are little-endian 16-bit values at
    // bytes 12 and 14, and byte 16 holds the bits per pixel, 24 here and 32 for the cursor.
    EXPECT_EQ(Bytes(tga.begin(), tga.begin() + 18),
              (Bytes{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 4, 0, 24, 0}));
    const Bytes cursor = read_file(dir.path() / "textures/ui/cursor.tga");
    EXPECT_EQ(cursor[16], 32);
    EXPECT_EQ(cursor.size(), 18u + 4 * 4 * 4);
}

TEST(Extract, ProgressPercentages) {
    struct Case {
        int count;
        // The percentages of the leading lines; the last line is checked apart, so 200 entries
        // need only five here. Those are 0.5, 1, 1.5, 2 and 2.5 rounded down.
        std::vector<std::string> first;
    };
    const Case cases[] = {{1, {"100"}},
                          {3, {"033", "066", "100"}},
                          {8, {"012", "025", "037", "050", "062", "075", "087", "100"}},
                          {200, {"000", "001", "001", "002", "002"}}};
    for (const auto& c : cases) {
        TempDir dir;
        PakPlan plan;
        for (int i = 0; i < c.count; ++i)
            plan.entries.push_back({.name = "\\f" + std::to_string(i), .stored = to_bytes("x")});
        const auto result = extract(dir, plan);
        std::vector<std::string> percents;
        std::size_t start = 0;
        // Takes the first three characters of every line, whatever its kind. An error line would
        // add "Err" and make the count below too large.
        while (start < result.output.size()) {
            percents.push_back(result.output.substr(start, 3));
            start = result.output.find('\n', start) + 1;
        }
        // Must stop the test on a mismatch, because the iterator range below needs at least
        // first.size() elements.
        ASSERT_EQ(percents.size(), static_cast<std::size_t>(c.count));
        EXPECT_EQ(std::vector<std::string>(percents.begin(), percents.begin() + c.first.size()),
                  c.first);
        EXPECT_EQ(percents.back(), "100");
    }
}

TEST(Extract, EmptyArchivePrintsAndCreatesNothing) {
    TempDir dir;
    const auto result = extract(dir, {});
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(snapshot_tree(dir.path()).size(), 1u);  // a.pak alone
}

TEST(Extract, RefusedNameShowsDiskPathThenStoredName) {
    TempDir dir;
    // Working one level down keeps an escaping file inside the temporary directory, where it can
    // be seen: from work, up\..\..\evil.txt leads to evil.txt beside work.
    fs::create_directory(dir.path() / "work");
    write_file(dir.path() / "work/a.pak",
               build_pak(plain_plan({{"\\up\\..\\..\\evil.txt", "bad"}, {"\\ok.txt", "good"}})));
    const auto result = run_tool({"x", "a.pak"}, dir.path() / "work");
    EXPECT_EQ(result.output,
              "050%: unpacking .\\up\\..\\..\\evil.txt\n"
              "Error: can't create file \\up\\..\\..\\evil.txt\n"
              "100%: unpacking .\\ok.txt\n");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_FALSE(fs::exists(dir.path() / "evil.txt"));
    // The name is refused before any of its directories is made, even the harmless first one.
    EXPECT_FALSE(fs::exists(dir.path() / "work/up"));
    EXPECT_EQ(text_of(read_file(dir.path() / "work/ok.txt")), "good");
}

TEST(Extract, NamesThatCouldLeaveTheWorkingDirectoryOrOpenADevice) {
    struct Case {
        std::string name;
        // False means only that no refusal is checked; such a name must still leave nothing
        // outside work.
        bool refusedOnLinux;
        bool refusedOnWindows;
    };
    const Case cases[] = {
        // The leading "." of the disk path makes a first component "." into "..".
        {".\\up.txt", true, true},
        {"./up.txt", true, true},
        // Windows trims trailing dots and spaces and reads a component "..." as "..".
        {"\\...\\up.txt", false, true},
        {"\\.. \\up.txt", false, true},
        {"\\ ..\\up.txt", false, true},
        {"\\d\\nul.txt", false, true},
        // On Windows "C:x" alone would be a directory on drive C.
        {"\\C:mirevolt-escape\\up.txt", false, false},
        {"\\..\t\\up.txt", false, false},
    };
    const bool windows = testing_windows_build();
    for (const auto& c : cases) {
        TempDir dir;
        fs::create_directory(dir.path() / "work");
        write_file(dir.path() / "work/a.pak",
                   build_pak(plain_plan({{c.name, "x"}, {"\\ok.txt", "ok"}})));
        const auto result = run_tool({"x", "a.pak"}, dir.path() / "work");
        if (windows ? c.refusedOnWindows : c.refusedOnLinux) {
            // The disk path is "." put before the stored name, so "./up.txt" is printed as
            // "../up.txt", while the error line keeps the stored name.
            EXPECT_EQ(result.output, "050%: unpacking ." + c.name + "\n" +
                                         "Error: can't create file " + c.name + "\n" +
                                         "100%: unpacking .\\ok.txt\n");
            // a.pak, ok.txt and the record of what x wrote only: no directory either.
            EXPECT_EQ(std::distance(fs::recursive_directory_iterator(dir.path() / "work"),
                                    fs::recursive_directory_iterator()),
                      3)
                << c.name;
        }
        EXPECT_EQ(text_of(read_file(dir.path() / "work/ok.txt")), "ok") << c.name;
        // The one item is work itself; a file or directory that climbed out would be a second.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
            << c.name;
        // Wine keeps drive C in drive_c under its prefix. Without the variable there is no such
        // place to look at.
        if (const char* prefix = std::getenv("WINEPREFIX")) {
            EXPECT_FALSE(fs::exists(fs::path(prefix) / "drive_c/mirevolt-escape")) << c.name;
        }
    }
}

TEST(Extract, EntryNamedLikeTheArchiveDoesNotOverwriteIt) {
    TempDir dir;
    const Bytes archive = build_pak(plain_plan({{"\\a.pak", "not the archive"}, {"\\b.txt", "b"}}));
    write_file(dir.path() / "a.pak", archive);
    const auto result = run_tool({"x", "a.pak"}, dir.path());
    EXPECT_EQ(result.output,
              "050%: unpacking .\\a.pak\n"
              "Error: can't create file \\a.pak\n"
              "100%: unpacking .\\b.txt\n");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(read_file(dir.path() / "a.pak"), archive);
    EXPECT_EQ(text_of(read_file(dir.path() / "b.txt")), "b");
}

TEST(Extract, DamagedEntryBetweenTwoGoodOnes) {
    TempDir dir;
    PakPlan plan = plain_plan({{"\\a.txt", "first"}, {"\\b.txt", "second"}, {"\\c.txt", "third"}});
    // The damage stays with this entry: its progress line comes first, then the error, and no
    // partial file is left.
    plan.entries[1].size = 1000;  // passes the end of the archive
    const auto result = extract(dir, plan);
    EXPECT_EQ(result.output,
              "033%: unpacking .\\a.txt\n"
              "066%: unpacking .\\b.txt\n"
              "Error: damaged entry \\b.txt\n"
              "100%: unpacking .\\c.txt\n");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_FALSE(fs::exists(dir.path() / "b.txt"));
    EXPECT_EQ(text_of(read_file(dir.path() / "c.txt")), "third");
}

TEST(Extract, SameDiskPathLaterEntryWinsAndTextureInDirectoryCuts) {
    TempDir dir;
    // The disk name is cut after the first ".texture" and gets ".dds", so both \t\w.texture and
    // \t\w.texture.old become t/w.texture.dds and the second replaces the first.
    const auto result = extract(dir, plain_plan({{"\\t\\w.texture", "one"},
                                                 {"\\t\\w.texture.old", "two"},
                                                 {"\\maps\\a.textures\\b.bin", "three"}}));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(text_of(read_file(dir.path() / "t/w.texture.dds")), "two");
    EXPECT_EQ(text_of(read_file(dir.path() / "maps/a.texture.dds")), "three");
    // The directory is made from the uncut name, although the file cut from it lands beside that
    // directory, in maps.
    EXPECT_TRUE(fs::is_directory(dir.path() / "maps/a.textures"));
}

TEST(Extract, FileWhereADirectoryIsNeeded) {
    TempDir dir;
    // A plain file takes the name of the directory the first entry needs; it must be kept, not
    // replaced.
    write_file(dir.path() / "data", to_bytes("a file"));
    const auto result = extract(dir, plain_plan({{"\\data\\x.txt", "x"}, {"\\y.txt", "y"}}));
    EXPECT_EQ(result.output,
              "050%: unpacking .\\data\\x.txt\n"
              "Error: can't create file \\data\\x.txt\n"
              "100%: unpacking .\\y.txt\n");
    EXPECT_EQ(text_of(read_file(dir.path() / "data")), "a file");
    EXPECT_EQ(text_of(read_file(dir.path() / "y.txt")), "y");
}

TEST(Extract, ArchiveThatCantBeOpenedOrIsDamaged) {
    TempDir dir;
    fs::create_directory(dir.path() / "folder.pak");
    // Eleven bytes open and read without trouble but are too few for an archive, hence the other
    // error line.
    write_file(dir.path() / "short.pak", to_bytes("12345678901"));
    // The first element spells out the pair type, which the braced pairs after it can't supply by
    // themselves.
    for (const auto& [path, line] : {std::pair<std::string, std::string>{
                                         "missing.pak", "Error: can't open file missing.pak\n"},
                                     {"folder.pak", "Error: can't open file folder.pak\n"},
                                     {"short.pak", "Error: damaged archive short.pak\n"}}) {
        const auto result = run_tool({"x", path}, dir.path());
        EXPECT_EQ(result.output, line);
        EXPECT_EQ(result.exitCode, 1);
    }
    // The one item is short.pak; the empty folder.pak isn't counted.
    EXPECT_EQ(snapshot_tree(dir.path()).size(), 1u);
}

}  // namespace
}  // namespace mirevolt::test

// Command l through the executable: its lines, its exit status, and that it writes nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/pak_names.hpp"
#include "tests/support/tool_run.hpp"
#include "tools/pak_writer.hpp"
#include "tools/sample_archive.hpp"

namespace mirevolt::test {
namespace {

// In archive order; NamesSelectEntries refers to these lines by index, so a change to the sample
// plan must be matched here and in the totals. Payload sizes include the 32-byte texture header:
// brick is 32 + 128 + 32 + 8 + 8 + 8 = 216 over its 5 levels. Compression can also grow an entry,
// as with cursor.tga, 96 to 97.
const std::string kSampleLines[] = {
    "       195        157 c-- file    -           -  .\\readme\\notes.txt\n",
    "        53         53 --- file    -           -  .\\data\\config\\settings.ini\n",
    "        39         39 -t- file    -           -  .\\data\\scripts\\main.lua\n",
    "       216        239 c-- DXT1    16x16       5  .\\textures\\walls\\brick.texture.dds\n",
    "       128        128 --- BGR24   8x4         -  .\\textures\\ui\\icon.tga\n",
    "        96         97 ct- ABGR32  4x4         -  .\\textures\\ui\\cursor.tga\n",
};

ToolResult list(const Bytes& archive, std::vector<std::string> names = {}) {
    return run_read_only("l", archive, std::move(names));
}

TEST(List, SampleArchive) {
    const auto result = list(build_pak(pakwriter::sample_plan()));
    std::string expected;
    for (const auto& line : kSampleLines)
        expected += line;
    EXPECT_EQ(result.output, expected + "       727        713 6 entries\n");
    EXPECT_EQ(result.exitCode, 0);
}

TEST(List, NamesSelectEntries) {
    const Bytes sample = build_pak(pakwriter::sample_plan());
    struct Case {
        std::vector<std::string> names;
        std::vector<int> lines;
        std::string total;
    };
    // Matching ignores case, takes either slash and doesn't need the leading one. Brick is found
    // by its disk path and also without the .dds. Wildcards cross folders: data?* reaches both
    // files below data. Rows keep archive order whatever the order of the names, and a repeated
    // pattern counts an entry once: notes and main.lua give 195 + 39 = 234 and 157 + 39 = 196.
    const Case cases[] = {
        {{"\\readme\\notes.txt"}, {0}, "       195        157 1 entry\n"},
        {{"*.tga"}, {4, 5}, "       224        225 2 entries\n"},
        {{"TEXTURES/UI/*"}, {4, 5}, "       224        225 2 entries\n"},
        {{".\\textures\\walls\\brick.texture.dds"}, {3}, "       216        239 1 entry\n"},
        {{"textures\\walls\\brick.texture"}, {3}, "       216        239 1 entry\n"},
        {{"*.lua", "*notes*", "*.lua"}, {0, 2}, "       234        196 2 entries\n"},
        {{"data?*"}, {1, 2}, "        92         92 2 entries\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.names));
        const auto result = list(sample, c.names);
        std::string expected;
        for (const int line : c.lines)
            expected += kSampleLines[line];
        EXPECT_EQ(result.output, expected + c.total);
        EXPECT_EQ(result.exitCode, 0);
    }
}

TEST(List, NamesThatSelectNothingStopTheCommand) {
    // *.dds and *.DDS do match brick, yet nothing is listed: one name without a match stops the
    // command before its first row. \notes.txt fails because a name has to cover the whole path
    // and the file lies in \readme.
    const auto result =
        list(build_pak(pakwriter::sample_plan()), {"*.dds", "nothing*", "\\notes.txt", "*.DDS"});
    EXPECT_EQ(result.output,
              "Error: no entry matches nothing*\n"
              "Error: no entry matches \\notes.txt\n");
    EXPECT_EQ(result.exitCode, 1);
    // Even * is an error when there are no entries, while the same archive listed without names
    // succeeds.
    const auto empty = list(build_pak({}), {"*"});
    EXPECT_EQ(empty.output, "Error: no entry matches *\n");
    EXPECT_EQ(empty.exitCode, 1);
}

TEST(List, DamagedAndRefusedEntries) {
    Bytes badMember = envelope_of(to_bytes("some text that compresses, some text that compresses"));
    // Breaks the first deflate byte, behind the 8-byte prefix and the 10-byte gzip header; the raw
    // size in the prefix stays readable, hence the 52 in the row.
    badMember[8 + 10] = 0xFF;
    PakPlan plan;
    plan.entries = {
        {.name = "\\past.txt", .stored = to_bytes("abc"), .size = 1000},
        {.name = "\\bad.txt", .stored = badMember},
        {.name = "..\\up.txt", .stored = to_bytes("up")},
        {.name = "\\ok.txt", .stored = to_bytes("fine"), .trailer = true},
    };
    const auto result = list(build_pak(plan));
    EXPECT_EQ(result.output,
              "      1000       1000 --- damaged -           -  .\\past.txt\n"
              "Error: damaged entry \\past.txt\n"
              "        52         " +
                  std::to_string(badMember.size()) +
                  " c-- damaged -           -  .\\bad.txt\n"
                  "Error: damaged entry \\bad.txt\n"
                  "         2          2 --r file    -           -  ...\\up.txt\n"
                  "         4          4 -t- file    -           -  .\\ok.txt\n"
                  "      1058       " +
                  std::to_string(1006 + badMember.size()) + " 4 entries\n");
    EXPECT_EQ(result.errors,
              "  reason: .\\past.txt: its stored bytes pass the end of the archive\n"
              "  reason: .\\bad.txt: its compressed data is cut short or corrupt\n");
    EXPECT_EQ(result.exitCode, 1);
}

// A name can't forge a line or send escape sequences: x, t and l print its control bytes as
// \xNN, and x still writes the file under its true name.
TEST(List, NamesWithControlBytesArePrintedEscaped) {
    if (testing_windows_build()) GTEST_SKIP() << "Windows refuses control bytes in file names";
    const std::string forged = "\\a\n100%: unpacking .\\fake\r\x1b[2J\x7f.txt";
    // Just the control bytes change: the backslashes stay single and [2J remains as harmless text
    // once its escape byte is spelled out.
    const std::string printed = ".\\a\\x0A100%: unpacking .\\fake\\x0D\\x1B[2J\\x7F.txt";
    const Bytes archive = build_pak(pakwriter::plain_plan({{forged, "x"}}));
    EXPECT_EQ(list(archive).output, "         1          1 --- file    -           -  " + printed +
                                        "\n         1          1 1 entry\n");
    EXPECT_EQ(run_read_only("t", archive).output, "100%: testing " + printed + "\n");
    TempDir dir;
    write_file(dir.path() / "a.pak", archive);
    const auto extracted = run_tool({"x", "a.pak"}, dir.path());
    EXPECT_EQ(extracted.output, "100%: unpacking " + printed + "\n");
    EXPECT_EQ(extracted.exitCode, 0);
    // Without its leading separator the name is a relative path; with it, operator/ would drop
    // dir.path() and look in the root. The one backslash left makes a folder whose name contains
    // the line feed.
    std::string onDisk = forged.substr(1);
    std::ranges::replace(onDisk, '\\', '/');
    EXPECT_EQ(read_file(dir.path() / onDisk), to_bytes("x"));
}

TEST(List, ArchiveThatCantBeRead) {
    TempDir dir;
    const auto missing = run_tool({"l", "missing.pak"}, dir.path());
    EXPECT_EQ(missing.output, "Error: can't open file missing.pak\n");
    EXPECT_EQ(missing.exitCode, 1);
    // The footer is the last four bytes, read as a little-endian offset: "hive" is 0x65766968, or
    // 1702259048, far past these 14 bytes. The * shows that the directory is checked before names
    // are matched.
    const auto damaged = list(to_bytes("not an archive"), {"*"});
    EXPECT_EQ(damaged.output, "Error: damaged archive a.pak\n");
    EXPECT_EQ(damaged.errors,
              "  reason: a.pak: its footer puts the directory at 1702259048, "
              "outside the file\n");
    EXPECT_EQ(damaged.exitCode, 1);
    const auto empty = list(build_pak({}));
    EXPECT_EQ(empty.output, "         0          0 0 entries\n");
    EXPECT_EQ(empty.exitCode, 0);
}

}  // namespace
}  // namespace mirevolt::test

// Where names meet the disk, through the executable: entries whose names spell one file
// differently, a shared file whose last entry is damaged, FIFOs where files should be, and the
// longest names and paths.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/pak_names.hpp"
#include "tests/support/tool_run.hpp"
#include "tools/pak_writer.hpp"

namespace mirevolt::test {
namespace {

std::string text_of(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The stored bytes of entry `index` of an archive that the tool wrote in order.
std::string stored_text(const Bytes& archive, std::size_t index) {
    const std::uint32_t footer = load_u32le(&archive[archive.size() - 4]);
    const std::uint32_t count = load_u32le(&archive[4]);
    const std::uint8_t* record = &archive[footer + 8 * index];
    EXPECT_LT(index, count);
    return std::string(archive.begin() + load_u32le(record),
                       archive.begin() + load_u32le(record) + load_u32le(record + 4));
}

// Names that spell one file differently: on every system doubled separators and "." folders;
// on Windows also trailing dots and spaces, and letter case beyond A to Z (É and é in the
// ANSI code page). Each pair is written in turn by x; u on the untouched tree gives the source
// back, and an edit of the file goes into the last entry only.
TEST(SharedFiles, NamesThatSpellOneFileShareItByIdentity) {
    TempDir dir;
    PakPlan plan = plain_plan({{"\\a\\b.txt", "first b"},
                               {"\\a\\\\b.txt", "second b"},
                               {"\\a\\.\\c.txt", "first c"},
                               {"\\a\\c.txt", "second c"}});
    if (testing_windows_build()) {
        for (const auto& [name, text] :
             std::vector<std::pair<std::string, std::string>>{{"\\d.txt.", "first d"},
                                                              {"\\d.txt", "second d"},
                                                              {"\\e.txt  ", "first e"},
                                                              {"\\e.txt", "second e"},
                                                              {"\\\xC9.txt", "first accent"},
                                                              {"\\\xE9.txt", "second accent"}})
            plan.entries.push_back({.name = name, .stored = to_bytes(text)});
    }
    const Bytes source = build_pak(plan);
    write_file(dir.path() / "a.pak", source);
    ASSERT_EQ(run_tool({"x", "a.pak"}, dir.path()).exitCode, 0);
    EXPECT_EQ(text_of(read_file(dir.path() / "a/b.txt")), "second b");

    const auto untouched = run_tool({"u", "a.pak"}, dir.path());
    EXPECT_EQ(untouched.exitCode, 0) << untouched.output << untouched.errors;
    EXPECT_EQ(read_file(dir.path() / "a.pak.new"), source);

    write_file(dir.path() / "a/b.txt", to_bytes("edited b"));
    ASSERT_EQ(run_tool({"u", "a.pak"}, dir.path()).exitCode, 0);
    const Bytes edited = read_file(dir.path() / "a.pak.new");
    EXPECT_EQ(stored_text(edited, 0), "first b");
    EXPECT_EQ(stored_text(edited, 1), "edited b");
    EXPECT_EQ(stored_text(edited, 2), "first c");
}

// The last entry of a shared file is damaged, so x left the earlier entry's content there:
// that entry owns the file, and the damaged one keeps its stored bytes.
TEST(SharedFiles, DamagedLastEntryKeepsItsBytesAndTheFileIsTheEarlierOnes) {
    TempDir dir;
    const Bytes member = gzip_member(to_bytes(std::string(200, 'z')));
    const Bytes damaged = envelope_around(200, Bytes(member.begin(), member.begin() + 14));
    PakPlan plan = plain_plan({{"\\s.txt", "good"}});
    plan.entries.push_back({.name = "\\\\s.txt", .stored = damaged});
    const Bytes source = build_pak(plan);
    write_file(dir.path() / "a.pak", source);
    const auto extracted = run_tool({"x", "a.pak"}, dir.path());
    EXPECT_EQ(extracted.output,
              "050%: unpacking .\\s.txt\n"
              "100%: unpacking .\\\\s.txt\n"
              "Error: damaged entry \\\\s.txt\n");
    EXPECT_EQ(text_of(read_file(dir.path() / "s.txt")), "good");

    const auto untouched = run_tool({"u", "a.pak"}, dir.path());
    EXPECT_EQ(untouched.output, "050%: packing .\\s.txt\n100%: packing .\\\\s.txt\n");
    EXPECT_EQ(read_file(dir.path() / "a.pak.new"), source);

    write_file(dir.path() / "s.txt", to_bytes("edited"));
    ASSERT_EQ(run_tool({"u", "a.pak"}, dir.path()).exitCode, 0);
    const Bytes edited = read_file(dir.path() / "a.pak.new");
    EXPECT_EQ(stored_text(edited, 0), "edited");
    EXPECT_EQ(stored_text(edited, 1), text_of(damaged));
}

// A FIFO given as the archive, or standing where an entry's file is, is refused at once
// instead of waiting for a writer that never comes.
TEST(DiskFaults, FifoIsNotARegularFile) {
    if (testing_windows_build()) GTEST_SKIP() << "a POSIX FIFO is no Windows object";
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir.path() / "fifo.pak").c_str(), 0600), 0);
    for (const char* command : {"x", "u", "l", "t"}) {
        const auto result = run_tool({command, "fifo.pak"}, dir.path());
        EXPECT_EQ(result.output, "Error: can't open file fifo.pak\n") << command;
        EXPECT_NE(result.errors.find(": not a regular file"), std::string::npos)
            << command << ": " << result.errors;
    }

    write_file(dir.path() / "a.pak", build_pak(plain_plan({{"\\f.txt", "f"}})));
    ASSERT_EQ(::mkfifo((dir.path() / "f.txt").c_str(), 0600), 0);
    const auto result = run_tool({"u", "a.pak"}, dir.path());
    EXPECT_EQ(result.output,
              "100%: packing .\\f.txt\nError: can't open file .\\f.txt\n"
              "Error: nothing to pack a.pak.new\n");
    EXPECT_NE(result.errors.find(": not a regular file"), std::string::npos) << result.errors;
}

// A name of 255 bytes, the longest a file system takes, and a stored name of 259 characters,
// the longest an archive holds: the temporary name never makes them fail.
TEST(DiskFaults, LongestNamesAreExtractedAndPacked) {
    TempDir dir;
    const std::string longest = "\\" + std::string(255, 'n');
    const std::string deepest = "\\" + std::string(120, 'd') + "\\" + std::string(137, 'f');
    ASSERT_EQ(deepest.size(), 259u);
    const Bytes source = build_pak(plain_plan({{longest, "longest"}, {deepest, "deepest"}}));
    write_file(dir.path() / "a.pak", source);
    const auto extracted = run_tool({"x", "a.pak"}, dir.path());
    EXPECT_EQ(extracted.exitCode, 0) << extracted.output << extracted.errors;
    EXPECT_EQ(text_of(read_file(dir.path() / longest.substr(1))), "longest");
    EXPECT_EQ(text_of(read_file(dir.path() / std::string(120, 'd') / std::string(137, 'f'))),
              "deepest");
    const auto packed = run_tool({"u", "a.pak"}, dir.path());
    EXPECT_EQ(packed.exitCode, 0) << packed.output << packed.errors;
    EXPECT_EQ(read_file(dir.path() / "a.pak.new"), source);
}

}  // namespace
}  // namespace mirevolt::test

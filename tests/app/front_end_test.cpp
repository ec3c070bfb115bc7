/*
 * Runs the built program in a fresh folder and checks what a user sees: standard output, standard
 * error and the exit code. The codes separate the outcomes: 2 for a command line that is refused,
 * 1 for a command that started and failed, 0 for success. Most cases need no archive, because they
 * end before one would be opened or at the failure to open it.
 */
#include <gtest/gtest.h>

#include "tests/support/tool_run.hpp"
#include "tools/pak_writer.hpp"

namespace mirevolt::test {
namespace {

const std::string kUsage =
    "Usage: mirevolt.exe <command> filename.pak [entry ...]\n"
    "Commands:\n"
    "\tx\t- extract all from pak file\n"
    "\tu\t- update pak file\n"
    "\tl\t- list entries of pak file\n"
    "\tt\t- test entries of pak file\n";

// Having an archive isn't enough for a and d: "a" lacks a file to add, and in the "d" line "b.pak"
// is the value of -o, which leaves no entry to delete.
TEST(FrontEnd, TooFewArgumentsPrintUsage) {
    TempDir dir;
    for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                                 std::vector<std::string>{"x"},
                                                 {"u"},
                                                 {"l"},
                                                 {"t"},
                                                 {"a", "a.pak"},
                                                 {"d", "a.pak", "-o", "b.pak"}}) {
        const auto result = run_tool(args, dir.path());
        EXPECT_TRUE(result.output.starts_with(kUsage)) << result.output;
        EXPECT_EQ(result.exitCode, 2);
    }
}

TEST(FrontEnd, HelpAndVersionSucceed) {
    TempDir dir;
    EXPECT_TRUE(run_tool({"--help"}, dir.path()).output.starts_with(kUsage));
    EXPECT_EQ(run_tool({"x", "a.pak", "-h"}, dir.path()).exitCode, 0);
    const auto version = run_tool({"--version"}, dir.path());
    EXPECT_EQ(version.output, "mirevolt 1.0.0\n");
    EXPECT_EQ(version.exitCode, 0);
}

TEST(FrontEnd, UnknownSwitchIsAnUnknownOption) {
    TempDir dir;
    // Standard output carries just the fixed line; the switch at fault is named on standard error.
    const auto result = run_tool({"x", "a.pak", "--frobnicate"}, dir.path());
    EXPECT_EQ(result.output, "unknown option!\n");
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.errors.find("--frobnicate"), std::string::npos);
}

TEST(FrontEnd, UnknownWordsPrintOnlyTheUnknownLine) {
    TempDir dir;
    // Near misses of real commands: doubled letters, a dash or slash in front, a digit behind, an
    // empty word and a lone byte above ASCII. None may pass for its first letter.
    for (const char* word : {"xx", "ux", "lt", "-l", "/t", "x1", "", "y", "\xd8"}) {
        const auto result = run_tool({word, "a.pak"}, dir.path());
        EXPECT_EQ(result.output, "unknown option!\n") << word;
        EXPECT_EQ(result.exitCode, 2) << word;
    }
}

TEST(FrontEnd, CommandWordsIgnoreCaseAndReachTheCommand) {
    TempDir dir;
    // The archive is missing on purpose: the "can't open" error and exit code 1 show that the word
    // was accepted and its command began.
    for (const char* word : {"x", "X", "u", "U", "l", "L", "t", "T"}) {
        const auto result = run_tool({word, "missing.pak"}, dir.path());
        EXPECT_EQ(result.output, "Error: can't open file missing.pak\n") << word;
        EXPECT_EQ(result.exitCode, 1) << word;
    }
}

TEST(FrontEnd, ArgumentsAfterTheArchiveAreEntryNames) {
    TempDir dir;
    write_file(dir.path() / "a.pak", pakwriter::build_pak(pakwriter::plain_plan({{"\\a", "x"}})));
    for (const char* word : {"l", "t"}) {
        // "a" matches the entry \a and draws no error, while "b.pak" is taken as a name, not a
        // second archive. One unmatched name is enough to stop the listing or test, so only the
        // errors are printed.
        const auto result = run_tool({word, "a.pak", "b.pak", "a", "c d"}, dir.path());
        EXPECT_EQ(result.output, "Error: no entry matches b.pak\nError: no entry matches c d\n")
            << word;
        EXPECT_EQ(result.exitCode, 1) << word;
    }
}

}  // namespace
}  // namespace mirevolt::test

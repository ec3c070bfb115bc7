#include <gtest/gtest.h>

#include "tests/support/tool_run.hpp"
#include "tools/pak_writer.hpp"

namespace mirevolt::test {
namespace {

const std::string kUsage =
    "Usage: mirevolt.exe <command> filename.pak\n"
    "Commands:\n"
    "\tx\t- extract all from pak file\n"
    "\tu\t- update pak file\n";

TEST(FrontEnd, TooFewArgumentsPrintUsage) {
    TempDir dir;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"x"}, {"u"}}) {
        const auto result = run_tool(args, dir.path());
        EXPECT_EQ(result.output, kUsage);
        EXPECT_EQ(result.exitCode, 2);
    }
}

TEST(FrontEnd, UnknownWordsPrintOnlyTheUnknownLine) {
    TempDir dir;
    for (const char* word : {"xx", "ux", "-x", "/x", "x1", "", "y", "\xd8"}) {
        const auto result = run_tool({word, "a.pak"}, dir.path());
        EXPECT_EQ(result.output, "unknown option!\n") << word;
        EXPECT_EQ(result.exitCode, 2) << word;
    }
}

TEST(FrontEnd, CommandWordsIgnoreCaseAndReachTheCommand) {
    TempDir dir;
    for (const char* word : {"x", "X", "u", "U"}) {
        const auto result = run_tool({word, "missing.pak"}, dir.path());
        EXPECT_EQ(result.output, "Error: can't open file missing.pak\n") << word;
        EXPECT_EQ(result.exitCode, 1) << word;
    }
}

TEST(FrontEnd, ArgumentsAfterTheArchiveAreIgnored) {
    TempDir dir;
    write_file(dir.path() / "a.pak", pakwriter::build_pak({}));
    const auto result = run_tool({"x", "a.pak", "b.pak"}, dir.path());
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.exitCode, 0);
}

}  // namespace
}  // namespace mirevolt::test

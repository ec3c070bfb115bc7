// One argument, as when a file or folder is dropped on the program.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/pak_names.hpp"
#include "tests/support/tool_run.hpp"
#include "tools/pak_writer.hpp"

namespace mirevolt::test {
namespace {

TEST(Drop, AnArchiveExtractsBesideItAndItsFolderPacksBack) {
    TempDir dir;
    const Bytes source = pakwriter::build_pak(pakwriter::plain_plan({{"\\a\\b.txt", "bee"}}));
    write_file(dir.path() / "my game" / "game.pak", source);

    const auto extracted = run_tool({"my game/game.pak"}, dir.path());
    EXPECT_EQ(extracted.output, "100%: unpacking .\\a\\b.txt\n");
    EXPECT_EQ(extracted.exitCode, 0);
    EXPECT_EQ(read_file(dir.path() / "my game" / "game" / "a" / "b.txt"),
              pakwriter::to_bytes("bee"));

    write_file(dir.path() / "my game" / "game" / "a" / "b.txt", pakwriter::to_bytes("wasp"));
    const auto packed = run_tool({"my game/game/"}, dir.path());
    EXPECT_EQ(packed.output, "100%: packing .\\a\\b.txt\n");
    EXPECT_EQ(packed.exitCode, 0);
    EXPECT_EQ(read_file(dir.path() / "my game" / "game.pak.new"),
              pakwriter::build_pak(pakwriter::plain_plan({{"\\a\\b.txt", "wasp"}})));
}

TEST(Drop, AnyOtherSingleArgumentPrintsUsage) {
    TempDir dir;
    fs::create_directory(dir.path() / "lonely");
    write_file(dir.path() / "noextension", pakwriter::to_bytes("x"));
    for (const char* arg : {"lonely", "missing.pak", "noextension", "x"}) {
        const auto result = run_tool({arg}, dir.path());
        EXPECT_TRUE(result.output.starts_with("Usage: mirevolt.exe")) << arg;
        EXPECT_EQ(result.exitCode, 2) << arg;
    }
    EXPECT_EQ(fs::directory_iterator(dir.path()) == fs::directory_iterator(), false);
}

}  // namespace
}  // namespace mirevolt::test

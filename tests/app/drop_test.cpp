// One argument, as when a file or folder is dropped on the program.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/pak_names.hpp"
#include "tests/support/tool_run.hpp"
#include "tools/pak_writer.hpp"

namespace mirevolt::test {
namespace {

// A round trip through the dropped paths alone: "my game/game.pak" unpacks into "my game/game",
// and dropping that folder writes "my game/game.pak.new". The space in the folder's name is there
// to show that paths are not split.
TEST(Drop, AnArchiveExtractsBesideItAndItsFolderPacksBack) {
    TempDir dir;
    const Bytes source = pakwriter::build_pak(pakwriter::plain_plan({{"\\a\\b.txt", "bee"}}));
    write_file(dir.path() / "my game" / "game.pak", source);

    const auto extracted = run_tool({"my game/game.pak"}, dir.path());
    EXPECT_EQ(extracted.output, "100%: unpacking .\\a\\b.txt\n");
    EXPECT_EQ(extracted.exitCode, 0);
    EXPECT_EQ(read_file(dir.path() / "my game" / "game" / "a" / "b.txt"),
              pakwriter::to_bytes("bee"));

    // The new text is longer than the old, 4 bytes for 3, so the entry can't simply be written
    // over in place.
    write_file(dir.path() / "my game" / "game" / "a" / "b.txt", pakwriter::to_bytes("wasp"));
    // The trailing slash must not hide the folder's name, from which the archive beside it is
    // found.
    const auto packed = run_tool({"my game/game/"}, dir.path());
    EXPECT_EQ(packed.output, "100%: packing .\\a\\b.txt\n");
    EXPECT_EQ(packed.exitCode, 0);
    // Compares the whole archive, not just the entry, with one built afresh from the edited text.
    EXPECT_EQ(read_file(dir.path() / "my game" / "game.pak.new"),
              pakwriter::build_pak(pakwriter::plain_plan({{"\\a\\b.txt", "wasp"}})));
}

// A drop says where its result went; a new archive dropped goes into a folder of its own, and
// files dropped together are each taken in turn.
TEST(Drop, DropsSayWhereAndEachDroppedFileIsTaken) {
    TempDir dir;
    write_file(dir.path() / "one.pak",
               pakwriter::build_pak(pakwriter::plain_plan({{"\\a.txt", "ay"}})));
    write_file(dir.path() / "two.pak",
               pakwriter::build_pak(pakwriter::plain_plan({{"\\b.txt", "bee"}})));

    const auto both = run_tool({"one.pak", "two.pak"}, dir.path());
    // Each archive counts its own progress: with one entry apiece both lines say 100%, where a
    // joint count would start at 050%.
    EXPECT_EQ(both.output, "100%: unpacking .\\a.txt\n100%: unpacking .\\b.txt\n");
    EXPECT_EQ(both.exitCode, 0) << both.errors;
    EXPECT_NE(both.errors.find("note: one: the archive's files are in this folder"),
              std::string::npos)
        << both.errors;
    EXPECT_NE(both.errors.find("note: two: the archive's files are in this folder"),
              std::string::npos);
    EXPECT_EQ(read_file(dir.path() / "two" / "b.txt"), pakwriter::to_bytes("bee"));

    // Edits the folder made by the first drop, so the next steps depend on that one having worked.
    write_file(dir.path() / "one" / "a.txt", pakwriter::to_bytes("edited"));
    const auto packed = run_tool({"one"}, dir.path());
    EXPECT_NE(packed.errors.find("note: one.pak.new: the new archive, with the changed files; "
                                 "one.pak is as it was"),
              std::string::npos)
        << packed.errors;

    const auto newOne = run_tool({"one.pak.new"}, dir.path());
    EXPECT_EQ(newOne.exitCode, 0) << newOne.output << newOne.errors;
    // Only ".pak" drops out of "one.pak.new", giving "one.new". The edited folder "one" therefore
    // isn't the target, and the text read here comes from the new archive.
    EXPECT_EQ(read_file(dir.path() / "one.new" / "a.txt"), pakwriter::to_bytes("edited"));
}

// Dropped again, the archive never overwrites the files already in its folder: they may be the
// modder's edits. The missing ones are written, the others kept and counted.
TEST(Drop, ASecondDropKeepsTheEditedFiles) {
    TempDir dir;
    write_file(
        dir.path() / "game.pak",
        pakwriter::build_pak(pakwriter::plain_plan({{"\\a.txt", "ay"}, {"\\b.txt", "bee"}})));
    // Asserted, because the edit and the removal below need the extracted files.
    ASSERT_EQ(run_tool({"game.pak"}, dir.path()).exitCode, 0);
    write_file(dir.path() / "game" / "a.txt", pakwriter::to_bytes("edited"));
    // Leaves one file edited and one missing, so a single run has to both keep and write.
    fs::remove(dir.path() / "game" / "b.txt");

    const auto again = run_tool({"game.pak"}, dir.path());
    // A kept file still gets its progress line and its share of the percentage: a.txt is the first
    // of two entries, hence 050%.
    EXPECT_EQ(again.output, "050%: unpacking .\\a.txt\n100%: unpacking .\\b.txt\n");
    EXPECT_EQ(again.exitCode, 0);
    // The user typed no switch, so the messages must not mention one.
    EXPECT_EQ(again.errors.find("--keep-existing"), std::string::npos) << again.errors;
    EXPECT_NE(again.errors.find("1 kept as they were"), std::string::npos) << again.errors;
    EXPECT_EQ(read_file(dir.path() / "game" / "a.txt"), pakwriter::to_bytes("edited"));
    EXPECT_EQ(read_file(dir.path() / "game" / "b.txt"), pakwriter::to_bytes("bee"));
}

// Pairs an argument with a part of the reason expected on standard error. The folder and the file
// are created first, so that "lonely" fails for want of an archive beside it and "noextension" for
// its name, not for being absent.
TEST(Drop, AnyOtherSingleArgumentPrintsUsageAndWhy) {
    TempDir dir;
    fs::create_directory(dir.path() / "lonely");
    write_file(dir.path() / "noextension", pakwriter::to_bytes("x"));
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"lonely", "there is no lonely.pak"},
        {"missing.pak", "missing.pak: there is no such file or folder"},
        {"noextension", "this name has none"},
        {"x", nullptr},  // a command word alone: only the usage
    };
    for (const auto& [arg, why] : cases) {
        const auto result = run_tool({arg}, dir.path());
        EXPECT_TRUE(result.output.starts_with("Usage: mirevolt.exe")) << arg;
        EXPECT_EQ(result.exitCode, 2) << arg;
        if (why) {
            EXPECT_NE(result.errors.find(why), std::string::npos) << result.errors;
        } else {
            // For a bare command word the usage is the whole answer, so no reason may follow it.
            EXPECT_EQ(result.errors.find("reason"), std::string::npos) << result.errors;
        }
    }
    // The refused folder must not leave a new archive behind.
    EXPECT_FALSE(fs::exists(dir.path() / "lonely.pak.new"));
}

}  // namespace
}  // namespace mirevolt::test

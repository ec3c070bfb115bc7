// Entry names after the archive for x and u: only the selected entries are extracted or packed.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/pak_names.hpp"
#include "tests/support/tool_run.hpp"
#include "tools/pak_writer.hpp"
#include "tools/sample_archive.hpp"

namespace mirevolt::test {
namespace {

using pakwriter::sample_plan;

// The result keeps the order of snapshot_tree. Callers compare it with a sorted or one-element
// list, so that order has to be the sorted one.
std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : snapshot_tree(dir))
        names.push_back(name);
    return names;
}

// One run of x: `names` go on the command line after the archive, `output` is compared as a whole,
// and `files` leaves out a.pak, which the test adds itself.
struct Selected {
    std::vector<std::string> names;
    std::string output;
    std::vector<std::string> files;  // besides the archive
};

// Lines come in archive order and count only the selected entries: with two selected, the first
// line says 1 * 100 / 2 = 50 and the second 100. Matching ignores case and takes either slash,
// with or without a leading ".\" or "/".
TEST(SelectCommands, ExtractWritesOnlyTheSelectedEntries) {
    const Selected cases[] = {
        {{"textures\\ui\\*"},
         "050%: unpacking .\\textures\\ui\\icon.tga\n100%: unpacking .\\textures\\ui\\cursor.tga\n",
         {"textures/ui/cursor.tga", "textures/ui/icon.tga"}},
        {{"*.TGA"},
         "050%: unpacking .\\textures\\ui\\icon.tga\n100%: unpacking .\\textures\\ui\\cursor.tga\n",
         {"textures/ui/cursor.tga", "textures/ui/icon.tga"}},
        {{".\\textures\\walls\\brick.texture.dds"},
         "100%: unpacking .\\textures\\walls\\brick.texture.dds\n",
         {"textures/walls/brick.texture.dds"}},
        {{"/README/notes.txt", "data\\?onfig\\*"},
         "050%: unpacking .\\readme\\notes.txt\n100%: unpacking .\\data\\config\\settings.ini\n",
         {"data/config/settings.ini", "readme/notes.txt"}},

        // A folder's name selects every entry below it.
        {{"textures\\ui"},
         "050%: unpacking .\\textures\\ui\\icon.tga\n100%: unpacking .\\textures\\ui\\cursor.tga\n",
         {"textures/ui/cursor.tga", "textures/ui/icon.tga"}},
        {{"Data/"},
         "050%: unpacking .\\data\\config\\settings.ini\n100%: unpacking "
         ".\\data\\scripts\\main.lua\n",
         {"data/config/settings.ini", "data/scripts/main.lua"}},
    };
    for (const Selected& c : cases) {
        SCOPED_TRACE(c.names.front());
        TempDir dir;
        write_file(dir.path() / "a.pak", build_pak(sample_plan()));
        std::vector<std::string> args = {"x", "a.pak"};
        args.insert(args.end(), c.names.begin(), c.names.end());
        const auto result = run_tool(args, dir.path());
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(result.exitCode, 0);
        // The archive lies in the same folder as the extracted files, so its name has to be sorted
        // in among them before the lists can be equal. An entry extracted beyond the selection
        // would make the lists differ.
        auto expected = c.files;
        expected.push_back("a.pak");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(files_in(dir.path()), expected);
    }
}

// Each name that selects nothing gets its own error line, in the order and spelling given.
TEST(SelectCommands, NameThatSelectsNothingStopsBeforeAnythingIsDone) {
    for (const char* command : {"x", "u"}) {
        SCOPED_TRACE(command);
        TempDir dir;
        write_file(dir.path() / "a.pak", build_pak(sample_plan()));
        // "*.tga" does match two entries of the sample, so this shows that one good name does not
        // let the run go ahead for the others.
        const auto result = run_tool({command, "a.pak", "*.tga", "nope*", "Nope\\x"}, dir.path());
        EXPECT_EQ(result.output,
                  "Error: no entry matches nope*\nError: no entry matches Nope\\x\n");
        EXPECT_EQ(result.exitCode, 1);
        // A file extracted by x or a new archive written by u would show up here as a second name.
        EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"a.pak"});
    }
}

// The edit-one-texture loop: extract one entry, edit it, pack it back from a tree that holds
// only that file; every other entry keeps its bytes without a line.
TEST(SelectCommands, UpdatePacksOnlyTheSelectedEntry) {
    TempDir dir;
    const PakPlan plan = sample_plan();
    write_file(dir.path() / "a.pak", build_pak(plan));
    ASSERT_EQ(run_tool({"x", "a.pak", "*icon*"}, dir.path()).exitCode, 0);
    Bytes icon = read_file(dir.path() / "textures/ui/icon.tga");
    // Flipping the last byte changes the content but leaves the size and the image's header as
    // they were.
    icon.back() ^= 0xFF;
    write_file(dir.path() / "textures/ui/icon.tga", icon);

    // The name is given in capitals, yet the line shows the entry's own spelling from the archive.
    const auto result = run_tool({"u", "a.pak", "TEXTURES/UI/ICON.TGA"}, dir.path());
    EXPECT_EQ(result.output, "100%: packing .\\textures\\ui\\icon.tga\n");
    EXPECT_EQ(result.exitCode, 0);

    TempDir again;
    // The result of u lies beside its source as a.pak.new. It is extracted in a folder of its own
    // so that files left from the first extraction can't stand in for missing ones.
    fs::copy_file(dir.path() / "a.pak.new", again.path() / "a.pak");
    ASSERT_EQ(run_tool({"x", "a.pak"}, again.path()).exitCode, 0);
    TempDir original;
    write_file(original.path() / "a.pak", build_pak(plan));
    ASSERT_EQ(run_tool({"x", "a.pak"}, original.path()).exitCode, 0);
    for (const auto& [name, bytes] : snapshot_tree(original.path())) {
        // The two archives differ by the edited entry, so only the extracted files are compared.
        if (name == "a.pak") continue;
        SCOPED_TRACE(name);
        EXPECT_EQ(read_file(again.path() / name), name == "textures/ui/icon.tga" ? icon : bytes);
    }
}

}  // namespace
}  // namespace mirevolt::test

/*
 * Checks how an archive entry's name becomes a path on disk and how the folders for it are made.
 * The first tests compare the path and the refused flag from entry_disk_path with tables of names.
 * The fixture's tests call make_output_dirs, which works relative to the current directory, so
 * they run inside a temporary folder. The current directory belongs to the whole process, so these
 * tests can't share it with parallel threads.
 */
#include "commands/entry_paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace mirevolt {
namespace {

namespace fs = std::filesystem;

// The path is "." put straight before the name. From the first ".texture" on, the rest is replaced
// by ".texture.dds", even inside a folder name, and only in lower case. A refused name still gets
// its path.
TEST(EntryDiskPath, FormsThePathAndRefusesParentComponents) {
    struct Case {
        const char* name;
        const char* path;
        bool refused;
    };
    const Case cases[] = {
        {"\\data\\tex\\wall.texture", ".\\data\\tex\\wall.texture.dds", false},
        {"\\data\\tex\\wall.texture.old", ".\\data\\tex\\wall.texture.dds", false},
        {"\\maps\\a.textures\\b.bin", ".\\maps\\a.texture.dds", false},
        {"\\data\\tex\\WALL.TEXTURE", ".\\data\\tex\\WALL.TEXTURE", false},
        {"\\sound\\hit.wav", ".\\sound\\hit.wav", false},
        {"data\\a.bin", ".data\\a.bin", false},
        {"", ".", false},
        {".texture", "..texture.dds", false},
        {"\\a..b.bin", ".\\a..b.bin", false},
        {"\\..\\x", ".\\..\\x", true},
        {"\\a/../x", ".\\a/../x", true},
        {"..", "...", true},
        {"\\a\\..", ".\\a\\..", true},
        {"\\...\\x", ".\\...\\x", false},
        // The leading "." makes a first component "." into "..".
        {".\\up.bin", "..\\up.bin", true},
        {"./up.bin", "../up.bin", true},
        {".", "..", true},
        // The drive designator is dropped when directories are made: "..\" would climb there.
        {"C:..\\x", ".C:..\\x", true},
        {"C:\\x\\y.bin", ".C:\\x\\y.bin", false},
        {"..x\\y", "...x\\y", false},
    };
    for (const auto& c : cases) {
        const DiskPath disk = entry_disk_path(c.name);
        EXPECT_EQ(disk.path, c.path) << c.name;
        EXPECT_EQ(disk.refused, c.refused) << c.name;
    }
}

// Each name also runs under the POSIX rules, which accept them all, so the table shows only what
// the Windows rules add.
TEST(EntryDiskPath, WindowsRulesAlsoRefuseTrimmedParentsAndDeviceNames) {
    struct Case {
        const char* name;
        bool refusedOnWindows;
    };
    // A component of only dots and spaces is refused once it has two dots: "\. \x" has one and
    // passes, but ". \x" becomes ".. \x" through the leading ".". A tab is not trimmed. A device
    // name must fill the part before the extension, so lpt10 passes.
    const Case cases[] = {
        {"\\...\\x", true},
        {"\\.. \\x", true},
        {"\\a\\. .\\x", true},
        {"\\a/ ..\\x", true},
        {"\\a\\....", true},
        {". \\x", true},
        {"\\a..b\\x", false},
        {"\\..\t\\y", false},
        {"\\. \\x", false},
        {"\\.x.\\y", false},
        {"\\a.\\x", false},
        {"\\a \\x", false},
        // Devices, in any directory and with any extension.
        {"\\d\\nul.txt", true},
        {"\\COM1\\x", true},
        {"\\d\\Con", true},
        {"\\d\\aux .txt", true},
        {"\\d\\conout$", true},
        {"\\d\\com0.bin", false},
        {"\\d\\nullify.txt", false},
        {"\\d\\lpt10", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(entry_disk_path(c.name, PathRules::windows).refused, c.refusedOnWindows)
            << c.name;
        EXPECT_FALSE(entry_disk_path(c.name, PathRules::posix).refused) << c.name;
    }
    EXPECT_TRUE(entry_disk_path("\\..\\x", PathRules::windows).refused);
}

// The name has 309 characters and the path 314, more than the 260 of a classic Windows path
// buffer.
TEST(EntryDiskPath, LongNamesAreNotCut) {
    const std::string name = "\\" + std::string(300, 'a') + ".texture";
    EXPECT_EQ(entry_disk_path(name).path, "." + name + ".dds");
}

class MakeOutputDirs : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = fs::current_path();
        // The process id keeps test processes that run at the same time apart.
        root_ = fs::temp_directory_path() / ("mirevolt-dirs-" + std::to_string(getpid()));
        fs::create_directories(root_ / "work");
        fs::current_path(root_ / "work");
    }
    void TearDown() override {
        // Leave the folder before removing it: the next SetUp would fail to read a current
        // directory that no longer exists.
        fs::current_path(saved_);
        fs::remove_all(root_);
    }
    fs::path saved_;
    fs::path root_;
};

TEST_F(MakeOutputDirs, CreatesEachDirectoryOfTheNameBelowTheWorkingDirectory) {
    struct Case {
        const char* name;
        int result;
        const char* made;  // a directory that exists afterwards, or ""
    };
    // A name without a separator gives 0, while "\top.bin" gives 1 though no folder is needed.
    // Folders keep the name's own spelling: "maps/a.textures" is made, although entry_disk_path
    // cuts that name at ".texture".
    const Case cases[] = {
        {"plain.bin", 0, ""},       {"\\top.bin", 1, ""},
        {"data\\a.bin", 1, "data"}, {"\\a\\\\b//c/\\d.bin", 1, "a/b/c"},
        {"C:\\x\\y.bin", 1, "x"},   {"\\maps\\a.textures\\b.bin", 1, "maps/a.textures"},
    };
    OutputDirCache cache;
    for (const auto& c : cases) {
        EXPECT_EQ(make_output_dirs(c.name, cache), c.result) << c.name;
        if (*c.made) {
            EXPECT_TRUE(fs::is_directory(c.made)) << c.name;
        }
        // The relative checks and the later rows rely on the current directory staying the same.
        EXPECT_EQ(fs::current_path(), root_ / "work");
    }
    // Again, from the cache and from the file system: still 1.
    EXPECT_EQ(make_output_dirs("\\a\\b\\c\\e.bin", cache), 1);
    OutputDirCache fresh;
    EXPECT_EQ(make_output_dirs("\\a\\b\\c\\e.bin", fresh), 1);
    // Nothing was made outside the working directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

TEST_F(MakeOutputDirs, FileInTheWayAndParentComponentsGiveZero) {
    {
        std::FILE* f = std::fopen("file", "wb");
        std::fclose(f);
    }
    OutputDirCache cache;
    EXPECT_EQ(make_output_dirs("\\file\\x.bin", cache), 0);
    // Without "C:" the name climbs to "..\escape", which would be the folder under root_ checked
    // next.
    EXPECT_EQ(make_output_dirs("C:..\\escape\\x.bin", cache), 0);
    EXPECT_FALSE(fs::exists(root_ / "escape"));
}

}  // namespace
}  // namespace mirevolt

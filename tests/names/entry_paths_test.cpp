#include "names/entry_paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace mirevolt {
namespace {

namespace fs = std::filesystem;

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

TEST(EntryDiskPath, WindowsRulesAlsoRefuseTrimmedParentsAndDeviceNames) {
    struct Case {
        const char* name;
        bool refusedOnWindows;
    };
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
        // Devices followed by a stream, and ports numbered with superscript digits (one byte
        // in the ANSI code page, or UTF-8).
        {"\\d\\CON:", true},
        {"\\d\\nul:x", true},
        {"\\d\\COM\xB9", true},
        {"\\d\\lpt\xB2.txt", true},
        {"\\com\xB3\\x", true},
        {"\\d\\COM\xC2\xB9.bin", true},
        {"\\d\\COM\xB4", false},
        {"\\d\\com\xB9\xB9", false},
        // A ":" names a stream, except in a drive designator at the very start.
        {"\\d\\notes.txt:hidden", true},
        {"\\d:x\\y.bin", true},
        {"\\:abc", true},
        {"C:\\x:y.bin", true},
        {"1:\\x.bin", true},
        {"C::x", true},
        {"C:\\x\\y.bin", false},
        {"c:abc", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(entry_disk_path(c.name, PathRules::windows).refused, c.refusedOnWindows)
            << c.name;
        EXPECT_FALSE(entry_disk_path(c.name, PathRules::posix).refused) << c.name;
    }
    EXPECT_TRUE(entry_disk_path("\\..\\x", PathRules::windows).refused);
}

TEST(EntryDiskPath, NamesOfUnfinishedFilesAreRefusedEverywhere) {
    struct Case {
        const char* name;
        bool refused;
    };
    const Case cases[] = {
        {"\\a.txt.123-4.part", true},
        {"\\d\\a.pak.new.1-0.PART", true},
        {"b.9-9.Part", true},
        {"\\a.texture.1-2.part", false},  // its disk path ends in ".texture.dds"
        {"\\a.part", false},
        {"\\a.1-.part", false},
        {"\\a.-1.part", false},
        {"\\a.x1-2.part", false},
        {"\\a.1-2.part.bak", false},
        {"\\a.1-2.part\\b.txt", false},
        {"\\a.1_2.part", false},
    };
    for (const auto& c : cases)
        for (const PathRules rules : {PathRules::posix, PathRules::windows})
            EXPECT_EQ(entry_disk_path(c.name, rules).refused, c.refused) << c.name;
}

TEST(EntryDiskPath, LongNamesAreNotCut) {
    const std::string name = "\\" + std::string(300, 'a') + ".texture";
    EXPECT_EQ(entry_disk_path(name).path, "." + name + ".dds");
}

class MakeOutputDirs : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = fs::current_path();
        root_ = fs::temp_directory_path() / ("mirevolt-dirs-" + std::to_string(getpid()));
        fs::create_directories(root_ / "work");
        fs::current_path(root_ / "work");
    }
    void TearDown() override {
        fs::current_path(saved_);
        fs::remove_all(root_);
    }
    fs::path saved_;
    fs::path root_;
};

TEST_F(MakeOutputDirs, CreatesEachDirectoryOfTheNameBelowTheWorkingDirectory) {
    struct Case {
        const char* name;
        const char* made;  // a directory that exists afterwards, or ""
    };
    const Case cases[] = {
        {"plain.bin", ""},           {"\\top.bin", ""},
        {"data\\a.bin", "data"},     {"\\a\\\\b//c/\\d.bin", "a/b/c"},
        {"C:\\x\\y.bin", "x"},       {"\\maps\\a.textures\\b.bin", "maps/a.textures"},
        {"\\a\\.\\e\\f.bin", "a/e"},
    };
    OutputDirCache cache;
    for (const auto& c : cases) {
        const OutputDirs result = make_output_dirs(c.name, cache);
        EXPECT_TRUE(result.ok) << c.name << ": " << result.failure;
        EXPECT_TRUE(result.failure.empty()) << c.name;
        if (*c.made) {
            EXPECT_TRUE(fs::is_directory(c.made)) << c.name;
        }
        EXPECT_EQ(fs::current_path(), root_ / "work");
    }
    // Again, from the cache and from the file system.
    EXPECT_TRUE(make_output_dirs("\\a\\b\\c\\e.bin", cache).ok);
    OutputDirCache fresh;
    EXPECT_TRUE(make_output_dirs("\\a\\b\\c\\e.bin", fresh).ok);
    // Nothing was made outside the working directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

TEST_F(MakeOutputDirs, FailsWithItsReasonWhereAFolderCantBeMadeOrEntered) {
    {
        std::FILE* f = std::fopen("file", "wb");
        std::fclose(f);
    }
    const std::string longComponent(300, 'n');
    struct Case {
        std::string name;
        std::string failure;
    };
    const Case cases[] = {
        {"\\file\\x.bin", "./file is a file, not a folder"},
        {"\\d\\" + longComponent + "\\x.bin",
         "can't make the folder ./d/" + longComponent + ": File name too long"},
        {"C:..\\escape\\x.bin", "the name has a folder that can't be made: .."},
    };
    for (const auto& c : cases) {
        OutputDirCache cache;
        const OutputDirs result = make_output_dirs(c.name, cache);
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_EQ(result.failure, c.failure);
    }
    EXPECT_FALSE(fs::exists(root_ / "escape"));
}

TEST_F(MakeOutputDirs, NeverCreatesOrWalksThroughALink) {
    fs::create_directories(root_ / "outside");
    fs::create_directory_symlink(root_ / "outside", "link");
    fs::create_directories("real/inner");
    fs::create_directory_symlink(root_ / "outside", "real/link");
    fs::create_directory_symlink("real/inner", "inside-link");  // to a folder of the tree
    fs::create_symlink(root_ / "nowhere", "dangling");
    fs::create_directory_symlink(root_ / "outside", ".data");  // where "data\a.bin" is written
    const std::string links = " is a link, not a folder: nothing is written through links";
    struct Case {
        const char* name;
        const char* failure;
    };
    const Case cases[] = {
        {"\\link\\x.bin", "./link"},
        {"\\link\\deeper\\x.bin", "./link"},
        {"\\real\\link\\x.bin", "./real/link"},
        {"\\inside-link\\x.bin", "./inside-link"},
        {"\\dangling\\x.bin", "./dangling"},
        {"data\\a.bin", "./.data"},
    };
    for (const auto& c : cases) {
        OutputDirCache cache;
        const OutputDirs result = make_output_dirs(c.name, cache);
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_EQ(result.failure, c.failure + links) << c.name;
    }
    // The same directory found real before is still taken from the cache.
    OutputDirCache cache;
    EXPECT_TRUE(make_output_dirs("\\real\\inner\\x.bin", cache).ok);
    EXPECT_TRUE(fs::is_empty(root_ / "outside"));
    EXPECT_FALSE(fs::exists(root_ / "nowhere"));
}

}  // namespace
}  // namespace mirevolt

#include "names/entry_paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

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
        {"\\d\\com0.bin", true},
        {"\\LPT0\\x", true},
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
        // A ":" names a stream, wherever it stands.
        {"\\d\\notes.txt:hidden", true},
        {"\\d:x\\y.bin", true},
        {"\\:abc", true},
        {"C:\\x:y.bin", true},
        {"1:\\x.bin", true},
        {"C::x", true},
        // A ":" in the built path: ".C:\x\y.bin" names a stream of the file ".C".
        {"C:\\x\\y.bin", true},
        {"c:abc", true},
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

class EntryFolders : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = fs::current_path();
        root_ = fs::temp_directory_path() / ("mirevolt-dirs-" + std::to_string(getpid()));
        fs::create_directories(root_ / "work");
        fs::current_path(root_ / "work");
        tree_ = open_entry_tree();
        ASSERT_TRUE(tree_);
    }
    void TearDown() override {
        fs::current_path(saved_);
        fs::remove_all(root_);
    }
    EntryFolder make(const std::string& name) {
        return make_entry_folder(*tree_, name, entry_disk_path(name));
    }
    fs::path saved_;
    fs::path root_;
    std::optional<EntryTree> tree_;
};

TEST_F(EntryFolders, MakesEachDirectoryOfTheNameBelowTheWorkingDirectory) {
    struct Case {
        const char* name;
        const char* made;     // a directory that exists afterwards, or ""
        const char* failure;  // for a disk path whose folder nothing makes
    };
    const char* missing = "No such file or directory";
    const Case cases[] = {
        {"plain.bin", "", ""},
        {"\\top.bin", "", ""},
        {"data\\a.bin", "data", missing},  // written to ".data\a.bin"
        {"\\a\\\\b//c/\\d.bin", "a/b/c", ""},
        {"C:\\x\\y.bin", "x", missing},
        {"\\maps\\a.textures\\b.bin", "maps/a.textures", ""},
        {"\\a\\.\\e\\f.bin", "a/e", ""},
    };
    for (const auto& c : cases) {
        const EntryFolder result = make(c.name);
        EXPECT_EQ(result.failure, c.failure) << c.name;
        EXPECT_EQ(result.folder != nullptr, !*c.failure) << c.name;
        if (*c.made) {
            EXPECT_TRUE(fs::is_directory(c.made)) << c.name;
        }
        EXPECT_EQ(fs::current_path(), root_ / "work");
    }
    EXPECT_EQ(make("\\maps\\a.textures\\b.bin").fileName, "a.texture.dds");
    EXPECT_EQ(make("plain.bin").fileName, ".plain.bin");
    // Again, from the open folders and from the file system.
    EXPECT_TRUE(make("\\a\\b\\c\\e.bin").folder);
    tree_->open.clear();
    EXPECT_TRUE(make("\\a\\b\\c\\e.bin").folder);
    EXPECT_TRUE(find_entry_folder(tree_->root, entry_disk_path("\\a\\b\\c\\e.bin")).folder);
    // Nothing was made outside the working directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

TEST_F(EntryFolders, FailsWithItsReasonWhereAFolderCantBeMadeOrEntered) {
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
        const EntryFolder result = make(c.name);
        EXPECT_FALSE(result.folder) << c.name;
        EXPECT_EQ(result.failure, c.failure);
    }
    EXPECT_EQ(find_entry_folder(tree_->root, entry_disk_path("\\file\\x.bin")).failure,
              "Not a directory");
    EXPECT_FALSE(fs::exists(root_ / "escape"));
}

TEST_F(EntryFolders, NeverCreatesOrWalksThroughALink) {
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
        const EntryFolder result = make(c.name);
        EXPECT_FALSE(result.folder) << c.name;
        EXPECT_EQ(result.failure, c.failure + links) << c.name;
    }
    // Lookups for update, with and without the folders kept open between them.
    for (const bool keep : {false, true}) {
        std::optional<KeptFolders> kept;
        if (keep) kept.emplace(tree_->root);
        EXPECT_TRUE(find_entry_folder(tree_->root, entry_disk_path("\\real\\inner\\x")).folder);
        for (const auto& c : cases)
            EXPECT_EQ(
                find_entry_folder(tree_->root, entry_disk_path(c.name)).failure,
                c.failure + std::string(" is a link, not a folder: nothing is read through links"))
                << c.name << (keep ? ", folders kept" : "");
    }
    EXPECT_TRUE(make("\\real\\inner\\x.bin").folder);
    EXPECT_TRUE(fs::is_empty(root_ / "outside"));
    EXPECT_FALSE(fs::exists(root_ / "nowhere"));
}

// Update's lookups with the folders kept open give what lookups from the root give: for more
// folders than are kept, for a folder made after a failed lookup, and for a folder swapped for
// a link once it is no longer among those kept.
TEST_F(EntryFolders, KeptFoldersFindWhatLookupsFromTheRootFind) {
    const KeptFolders kept(tree_->root);
    EXPECT_EQ(find_entry_folder(tree_->root, entry_disk_path("\\late\\f.bin")).failure,
              "No such file or directory");
    fs::create_directories("late");
    EXPECT_TRUE(find_entry_folder(tree_->root, entry_disk_path("\\late\\f.bin")).folder);
    for (int round = 0; round < 2; ++round) {
        // 160 folders of two levels: more than the 256 kept.
        for (int i = 0; i < 320; ++i) {
            const std::string number = std::to_string(i % 160);
            std::string folder = "d";
            folder += number;
            folder += "/x";
            if (round == 0 && i < 160) {
                fs::create_directories(folder);
                std::ofstream(folder + "/f.bin") << i;
            }
            std::string name = "\\d";
            name += number;
            name += "\\x\\f.bin";
            const EntryFolder found = find_entry_folder(tree_->root, entry_disk_path(name));
            ASSERT_TRUE(found.folder) << name;
            EXPECT_EQ(name_info(*found.folder, found.fileName).kind, PathKind::other) << name;
        }
    }
    fs::rename("d0", root_ / "moved");
    fs::create_directory_symlink(root_ / "moved", "d0");
    EXPECT_EQ(find_entry_folder(tree_->root, entry_disk_path("\\d0\\x\\f.bin")).failure,
              "./d0 is a link, not a folder: nothing is read through links");
}

// The race that a check of the folders followed by a write by path would lose: between the
// two steps of extraction (and of update's read) the folder is moved away and a link to a
// folder outside the tree put in its place. The write still lands in the folder that was
// opened, and the read reads from it; the link's target is never touched.
TEST_F(EntryFolders, FolderSwappedForALinkBetweenTwoStepsRedirectsNothing) {
    fs::create_directories(root_ / "outside");
    std::ofstream(root_ / "outside" / "file.txt") << "outside";
    const auto swap_folder_for_link = [&] {
        fs::rename("data", root_ / "moved");
        fs::create_directory_symlink(root_ / "outside", "data");
    };

    const std::string name = "\\data\\file.txt";
    const EntryFolder place = make(name);
    ASSERT_TRUE(place.folder) << place.failure;
    swap_folder_for_link();
    auto file = create_output_replacing(*place.folder, place.fileName);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write(Bytes{'n', 'e', 'w'}) && file->commit());
    EXPECT_EQ(std::ifstream(root_ / "outside" / "file.txt").rdbuf() != nullptr, true);
    std::stringstream outside;
    outside << std::ifstream(root_ / "outside" / "file.txt").rdbuf();
    EXPECT_EQ(outside.str(), "outside");
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "outside"), fs::directory_iterator()),
              1);
    EXPECT_TRUE(fs::exists(root_ / "moved" / "file.txt"));

    // Update: the folder is found, then swapped before the file is opened.
    fs::remove("data");
    fs::rename(root_ / "moved", "data");
    const EntryFolder found = find_entry_folder(tree_->root, entry_disk_path(name));
    ASSERT_TRUE(found.folder);
    swap_folder_for_link();
    const auto input = open_input_in(*found.folder, found.fileName);
    ASSERT_TRUE(input);
    Bytes content;
    ASSERT_EQ(read_whole_file(*input, content), ReadResult::ok);
    EXPECT_EQ(content, (Bytes{'n', 'e', 'w'}));
}

}  // namespace
}  // namespace mirevolt

/*
 * Checks how entry names are matched to files on disk, with tables in place of a real disk.
 * path_key gives equal keys to spellings of one path, and entry_files uses paths and file
 * identities to group the entries that share a file and to pick which entry takes it. In the main
 * test a row's files go into a Tree, entry_files asks the Tree's lookup about them, and
 * expect_files compares the resulting groups and flags with the row's.
 */
#include "names/entry_files.hpp"

#include <gtest/gtest.h>

#include <map>

namespace mirevolt {
namespace {

TEST(PathKey, SpellingsOfOnePathUnderEachSystemsRules) {
    struct Case {
        const char* a;
        const char* b;
        bool posix;    // one key under POSIX rules
        bool windows;  // one key under Windows rules
    };
    // Under Windows rules dots and spaces at the end of a component are trimmed in any mix, so
    // "./a.txt. ." ends as "./a.txt", and a folder's are trimmed too. Backslashes and doubled
    // slashes separate components the same way under both rules.
    const Case cases[] = {
        {"./a/b.txt", "./a//b.txt", true, true},
        {"./a/./b.txt", "./a/b.txt", true, true},
        {".\\a\\b.txt", "./a/b.txt", true, true},
        {"./a.txt.", "./a.txt", false, true},
        {"./a.txt. .", "./a.txt", false, true},
        {"./dir. /a.txt", "./dir/a.txt", false, true},
        {"./A.TXT", "./a.txt", false, true},
        {"./\xC3\x89.txt", "./\xC3\xA9.txt", false, false},  // told by identity, not spelling
        {"./a/b.txt", "./a/c.txt", false, false},
        {"./ab.txt", "./a/b.txt", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path_key(c.a, PathRules::posix) == path_key(c.b, PathRules::posix), c.posix)
            << c.a << " " << c.b;
        EXPECT_EQ(path_key(c.a, PathRules::windows) == path_key(c.b, PathRules::windows), c.windows)
            << c.a << " " << c.b;
    }
}

// A tree as a table: the files there by their path's key, each with its identity.
struct Tree {
    PathRules rules;
    std::map<std::string, FileId> files;

    // Files are stored by key because lookups arrive in another spelling: a row's "./a/b.txt" has
    // to be found for an entry's ".\a\b.txt". A second path with the same key replaces the first
    // one's identity.
    void add(const std::string& path, FileId id) { files[path_key(path, rules)] = id; }
    FileLookup lookup() const {
        // The returned function keeps a pointer to this Tree, so the Tree must outlive it and stay
        // in place. An empty result means that no file is there.
        return [this](const DiskPath& path) -> std::optional<FileId> {
            const auto found = files.find(path_key(path.path, rules));
            if (found == files.end()) return std::nullopt;
            return found->second;
        };
    }
};

struct Expected {
    // Entry indices, in directory order. An entry that shares with nobody still forms a group of
    // one, as {2} in the first row.
    std::vector<std::vector<std::size_t>> groups;
    std::vector<bool> takesDisk;
    std::vector<bool> takesPng;
    std::vector<bool> there = {};  // fileThere, where the case checks it
};

void expect_files(const DirectoryFiles& got, const Expected& want, const std::string& what) {
    EXPECT_EQ(got.groups, want.groups) << what;
    // The flag lists are indexed without a range check, so a row needs one flag per entry in each
    // list it fills.
    for (std::size_t i = 0; i < got.entries.size(); ++i) {
        EXPECT_EQ(got.entries[i].takesDisk, want.takesDisk[i]) << what << " entry " << i;
        EXPECT_EQ(got.entries[i].takesPng, want.takesPng[i]) << what << " entry " << i;
        if (!want.there.empty()) {
            EXPECT_EQ(got.entries[i].fileThere, want.there[i]) << what << " entry " << i;
        }
    }
}

TEST(EntryFiles, SharedFilesAndTheFileEachEntryTakes) {
    struct Case {
        const char* what;
        PathRules rules;
        std::vector<std::string> names;
        std::vector<std::pair<std::string, FileId>> present;
        // Matters only among sharers: {true, false} on a pair gives the file to entry 0, while a
        // lone entry that can't be extracted still takes its file.
        std::vector<bool> extractable;  // empty: all
        // Only a texture can take the PNG picture. With {true, false} on a pair that has both
        // files, entry 1 takes the DDS file as the last sharer and entry 0 takes the picture.
        std::vector<bool> textures;     // empty: all
        std::vector<bool> wanted;       // empty: all
        Expected expected;
    };
    const FileId one{1, 1};
    const FileId two{1, 2};
    // Given to two paths at once in one row, so that entries with different keys fall into one
    // group through identity alone.
    const FileId other{2, 1};
    // The cut at ".texture" is case-sensitive: "\t\a.TEXTURE" keeps its name in its disk path, so
    // it shares no file with "\t\a.texture", whose path ends in ".texture.dds". Under Windows
    // rules their PNG paths still have one key, and then neither entry gets the picture.
    const Case cases[] = {
        {"one file by spelling: the last sharer takes it",
         PathRules::posix,
         {"\\a\\b.txt", "\\a\\\\b.txt", "\\c.txt"},
         {{"./a/b.txt", one}, {"./c.txt", two}},
         {},
         {false, false, false},
         {},
         {{{0, 1}, {2}}, {false, true, true}, {false, false, false}}},
        {"a damaged last sharer: the one before takes it",
         PathRules::posix,
         {"\\a\\b.txt", "\\a\\.\\b.txt"},
         {{"./a/b.txt", one}},
         {true, false},
         {false, false},
         {},
         {{{0, 1}}, {true, false}, {false, false}}},
        {"none of the sharers can be written: none takes it",
         PathRules::posix,
         {"\\a.bin", "\\\\a.bin"},
         {{"./a.bin", one}},
         {false, false},
         {false, false},
         {},
         {{{0, 1}}, {false, false}, {false, false}, {true, true}}},
        {"one lone entry takes its file, damaged or not",
         PathRules::posix,
         {"\\a.bin"},
         {{"./a.bin", one}},
         {false},
         {false},
         {},
         {{{0}}, {true}, {false}}},
        {"names cut at .texture share the DDS path, and only the PNG picture is there",
         PathRules::posix,
         {"\\t\\a.texture", "\\t\\a.textureB"},
         {{"./t/a.texture.png", one}},
         {},
         {},
         {},
         {{{0, 1}}, {false, false}, {false, true}, {true, true}}},
        {"a shared picture goes to the last texture of the group",
         PathRules::posix,
         {"\\t\\a.texture", "\\t\\a.textureB"},
         {{"./t/a.texture.png", one}, {"./t/a.texture.dds", two}},
         {},
         {true, false},
         {},
         {{{0, 1}}, {false, true}, {true, false}}},
        {"a lone texture with both files takes both",
         PathRules::posix,
         {"\\t\\a.texture"},
         {{"./t/a.texture.png", one}, {"./t/a.texture.dds", two}},
         {},
         {},
         {},
         {{{0}}, {true}, {true}}},
        {"a picture beside a file that is no texture is not its file",
         PathRules::posix,
         {"\\a.txt"},
         {{"./a.txt.png", one}},
         {},
         {false},
         {},
         {{{0}}, {false}, {false}, {false}}},
        {"a PNG path that is another entry's file is never looked for",
         PathRules::posix,
         {"\\icon.tga", "\\icon.tga.png"},
         {{"./icon.tga.png", one}},
         {},
         {},
         {},
         {{{0}, {1}}, {false, true}, {false, false}}},
        {"trailing dots: one file under Windows rules",
         PathRules::windows,
         {"\\a.txt", "\\a.txt."},
         {{"./a.txt", one}},
         {},
         {false, false},
         {},
         {{{0, 1}}, {false, true}, {false, false}}},
        {"trailing dots: two files under POSIX rules",
         PathRules::posix,
         {"\\a.txt", "\\a.txt."},
         {{"./a.txt", one}, {"./a.txt.", two}},
         {},
         {false, false},
         {},
         {{{0}, {1}}, {true, true}, {false, false}}},
        {"letter case: one file under Windows rules",
         PathRules::windows,
         {"\\A.TXT", "\\a.txt"},
         {{"./a.txt", one}},
         {},
         {false, false},
         {},
         {{{0, 1}}, {false, true}, {false, false}}},
        {"two spellings that lead to one file by identity",
         PathRules::posix,
         {"\\x\\\xC3\x89.txt", "\\x\\\xC3\xA9.txt"},
         {{"./x/\xC3\x89.txt", other}, {"./x/\xC3\xA9.txt", other}},
         {},
         {false, false},
         {},
         {{{0, 1}}, {false, true}, {false, false}}},
        {"one PNG path for textures that share no file: neither has a picture",
         PathRules::windows,
         {"\\t\\a.texture", "\\t\\a.TEXTURE"},
         {{"./t/a.texture.png", one}},
         {},
         {},
         {},
         {{{0}, {1}}, {false, false}, {false, false}}},
        {"only the wanted entries take files; the group holds them all",
         PathRules::posix,
         {"\\a\\b.txt", "\\a\\\\b.txt"},
         {{"./a/b.txt", one}},
         {},
         {false, false},
         {true, false},
         {{{0, 1}}, {true, false}, {false, false}}},
    };
    for (const Case& c : cases) {
        Tree tree{c.rules, {}};
        for (const auto& [path, id] : c.present)
            tree.add(path, id);
        // Turns a row's list into the function entry_files asks. An empty list answers true before
        // it is indexed. The function refers to the list itself, which lives in cases for the
        // whole loop.
        const auto flag = [](const std::vector<bool>& flags) {
            return std::function<bool(std::size_t)>(
                [&flags](std::size_t i) { return flags.empty() || static_cast<bool>(flags[i]); });
        };
        const DirectoryFiles files = entry_files(c.names, c.rules, tree.lookup(),
                                                 {flag(c.extractable), flag(c.textures)}, c.wanted);
        expect_files(files, c.expected, c.what);
    }
}

TEST(EntryFiles, PathsWithoutLookingAnythingUp) {
    const std::vector<std::string> names{"\\t\\a.texture", "\\icon.tga", "\\icon.tga.png",
                                         "\\..\\x.txt"};
    const DirectoryFiles files = entry_files(names, PathRules::posix);
    // A refused name still gets its place in the result, so entries keep the indices of names.
    ASSERT_EQ(files.entries.size(), 4u);
    EXPECT_EQ(files.entries[0].disk.path, ".\\t\\a.texture.dds");
    ASSERT_TRUE(files.entries[0].png);
    EXPECT_EQ(files.entries[0].png->path, ".\\t\\a.texture.png");
    EXPECT_FALSE(files.entries[1].png);  // the file of \icon.tga.png
    EXPECT_TRUE(files.entries[3].disk.refused);
    EXPECT_FALSE(files.entries[3].png);
    // Without a lookup no file is known to exist, so no entry can take one.
    for (const EntryFiles& entry : files.entries)
        EXPECT_FALSE(entry.fileThere || entry.takesDisk || entry.takesPng);
}

}  // namespace
}  // namespace mirevolt

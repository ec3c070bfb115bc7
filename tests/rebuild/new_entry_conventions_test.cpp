/*
 * Checks how a file on disk becomes a new archive entry: the name it gets, the storage flags it
 * takes and its place in the order. Names are derived from the path and refused with a reason when
 * they would not lead back to the same file. Flags come from a survey of the existing entries,
 * unless the caller sets them.
 */
#include "rebuild/new_entry_conventions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace mirevolt {
namespace {

TEST(NewEntryConventions, NameFromThePath) {
    struct Case {
        std::string path;
        std::string name;
        std::string diskPath;
        bool png;
    };
    // Doubled separators and "." parts drop out of the path. The ".png" ending is recognized in
    // either letter case and removed after ".texture" or ".TGA", but photo.png keeps its ending
    // and isn't flagged.
    const Case cases[] = {
        {"sound/hit.wav", "\\sound\\hit.wav", ".\\sound\\hit.wav", false},
        {".\\data//x\\.\\a.txt", "\\data\\x\\a.txt", ".\\data\\x\\a.txt", false},
        {"t/wall.texture.dds", "\\t\\wall.texture", ".\\t\\wall.texture.dds", false},
        {"t/wall.texture.png", "\\t\\wall.texture", ".\\t\\wall.texture.dds", true},
        {"t/wall.texture.PNG", "\\t\\wall.texture", ".\\t\\wall.texture.dds", true},
        {"ui/ICON.TGA.png", "\\ui\\ICON.TGA", ".\\ui\\ICON.TGA", true},
        {"ui/photo.png", "\\ui\\photo.png", ".\\ui\\photo.png", false},
        // No ".texture" in this letter case: the name is the path, and x writes it back there.
        {"t/WALL.TEXTURE.DDS", "\\t\\WALL.TEXTURE.DDS", ".\\t\\WALL.TEXTURE.DDS", false},
        {"t/wall.TEXTURE.png", "\\t\\wall.TEXTURE.png", ".\\t\\wall.TEXTURE.png", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const NewEntryName named = new_entry_name(c.path);
        EXPECT_EQ(named.refusal, "");
        EXPECT_EQ(named.name, c.name);
        EXPECT_EQ(named.diskPath, c.diskPath);
        EXPECT_EQ(named.png, c.png);
    }
}

TEST(NewEntryConventions, NamesThatDontComeBackAreRefused) {
    // The added separator counts towards the length, so one more byte, 260 in all, is refused in
    // the list below.
    const std::string longest = std::string(258, 'n');  // "\" and 258 bytes: 259
    EXPECT_EQ(new_entry_name(longest).refusal, "");
    EXPECT_EQ(new_entry_name(longest).name.size(), 259u);
    for (const std::string& path : {
             longest + "n",
             std::string("maps/a.textures/b.bin"),  // x cuts at the first ".texture"
             std::string("t/wall.texture"),         // x writes wall.texture.dds
             std::string("t/wall.texture.old"),
             std::string("t/wall.texture.dds.png"),
             std::string("a.12-3.part"),  // an unfinished output file's form
             std::string(""),
         }) {
        SCOPED_TRACE(path);
        EXPECT_NE(new_entry_name(path).refusal, "");
    }
}

// The marker that the conventions speak of is the entry's hasTrailer field.
PakEntry entry(std::string name, bool compressed, bool marker) {
    return PakEntry{.name = std::move(name), .compressed = compressed, .hasTrailer = marker};
}

TEST(NewEntryConventions, FlagsFollowTheExtensionThenTheArchive) {
    // txt: stored and marked 2 to 1; lua: compressed, unmarked; ini: one of each (ties);
    // over all: compressed 4 to 3, marked 4 to 3.
    const std::vector<PakEntry> entries = {
        entry("\\a.txt", false, true), entry("\\d\\b.TXT", false, true),
        entry("\\c.txt", true, false), entry("\\d.lua", true, false),
        entry("\\e.ini", true, true),  entry("\\f.ini", false, false),
        entry("\\g.dat", true, true),
    };
    const ArchiveConventions conventions = survey_conventions(entries);
    struct Case {
        std::string name;
        std::optional<bool> compress;
        std::optional<bool> marker;
        bool compressed;
        bool marked;
    };
    // A tie within an extension gives compressed and unmarked: .ini is 1 to 1 on both, and doesn't
    // fall back on the archive's 4 to 3 majority for marking. An unseen extension, or none, does
    // follow the whole archive. A flag given by the caller overrides only itself, so "\new.txt"
    // forced to be compressed is still marked.
    const Case cases[] = {
        {"\\new.Txt", {}, {}, false, true},
        {"\\new.lua", {}, {}, true, false},
        {"\\new.ini", {}, {}, true, false},
        {"\\new.bin", {}, {}, true, true},
        {"\\new", {}, {}, true, true},
        {"\\x.ini\\new.bin", {}, {}, true, true},
        {"\\new.bin", false, false, false, false},
        {"\\new.txt", true, {}, true, true},
        {"\\new.lua", {}, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NewEntryFlags flags = new_entry_flags(conventions, c.name, c.compress, c.marker);
        EXPECT_EQ(flags.compressed, c.compressed);
        EXPECT_EQ(flags.marker, c.marked);
    }
    // An empty archive has no majority to follow and gives the same result as a tie.
    const NewEntryFlags empty = new_entry_flags(survey_conventions({}), "\\a.txt", {}, {});
    EXPECT_TRUE(empty.compressed);
    EXPECT_FALSE(empty.marker);
}

TEST(NewEntryConventions, NewEntriesSortAfterFoldingCase) {
    // Folding has to go to lower case: "_" (0x5F) then sorts before "a" (0x61), where upper case
    // would put it after "Z" (0x5A). "\a.txt" comes before "\A\c" because "." sorts below the
    // backslash.
    std::vector<std::string> names = {"\\b.txt", "\\Z.txt", "\\_.txt", "\\A\\c", "\\a.txt"};
    std::sort(names.begin(), names.end(), new_entry_before);
    EXPECT_EQ(names,
              (std::vector<std::string>{"\\_.txt", "\\a.txt", "\\A\\c", "\\b.txt", "\\Z.txt"}));
}

}  // namespace
}  // namespace mirevolt

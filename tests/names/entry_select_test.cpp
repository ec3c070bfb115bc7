/*
 * Checks how name patterns select archive entries, from one pattern against one text up to a list
 * of names against a directory. A pattern is compiled first, and the compiled form can then be
 * matched against many texts. Beside the hand-written tables, a slow but simple prefix table works
 * out the same answer independently, and the two are compared on generated strings. The later
 * tests bring in an entry's disk path as a second text to match, and then whole selections, whose
 * flags run parallel to the entries given.
 */
#include "names/entry_select.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "names/ascii_case.hpp"
#include "names/entry_paths.hpp"

namespace mirevolt {
namespace {

// Compiles the pattern anew on each call, which suits tables that pair one pattern with one text;
// the generated comparison further down compiles once per pattern instead.
bool matches(std::string_view pattern, std::string_view text) {
    return pattern_matches(compile_pattern(pattern), text);
}

TEST(EntrySelect, PatternMatchesWholeText) {
    // 70 characters are more than the 64 tokens of one state word, so a match has to carry over
    // into a second word.
    const std::string letters70(70, 'a');
    struct Case {
        std::string pattern;
        std::string text;
        bool expected;
    };
    // In the patterns of 63 letters and "*b", the star is at index 63 and the b at index 64, on
    // either side of the word boundary. The 130 question marks between two stars make 132
    // characters, which reaches a third word; they accept 130 characters and refuse 129, because
    // each question mark takes exactly one.
    const Case cases[] = {
        {"", "", true},
        {"", "a", false},
        {"a", "", false},
        {"abc", "abc", true},
        {"abc", "abcd", false},
        {"abcd", "abc", false},
        {"ABC", "abc", true},
        {"abc", "ABC", true},
        {"\xc4", "\xe4", false},  // only ASCII letters fold
        {"a/b", "a\\b", true},
        {"a\\b", "a/b", true},
        {"*", "", true},
        {"*", "any\\thing", true},
        {"**", "x", true},
        {"?", "", false},
        {"?", "x", true},
        {"?", "xy", false},
        {"?", "\\", true},
        {"*.tga", "\\textures\\ui\\icon.tga", true},
        {"*.tga", "\\textures\\ui\\icon.tga.bak", false},
        {"*.TGA", "\\x.tga", true},
        {"a*b", "ab", true},
        {"a*b", "axxb", true},
        {"a*b", "axxbc", false},
        {"a*b*c", "abbbc", true},
        {"a*b*c", "acb", false},
        {"*a*a", "aa", true},
        {"*a*a", "a", false},
        {"?*?", "a", false},
        {"?*?", "ab", true},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"*\\ui\\*", "\\textures\\ui\\icon.tga", true},
        {"*/UI/*", "\\textures\\ui\\icon.tga", true},
        // Across the 64-token boundary of the state's words.
        {letters70, letters70, true},
        {letters70, letters70 + "a", false},
        {letters70 + "*", letters70 + "bbb", true},
        {std::string(63, 'a') + "*b", std::string(100, 'a') + "b", true},
        {std::string(63, 'a') + "*b", std::string(100, 'a'), false},
        {std::string(64, '?'), std::string(64, 'x'), true},
        {std::string(64, '?'), std::string(63, 'x'), false},
        {std::string(1, '*').append(130, '?') + "*", std::string(130, 'x'), true},
        {std::string(1, '*').append(130, '?') + "*", std::string(129, 'x'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matches(c.pattern, c.text), c.expected) << c.pattern << " ~ " << c.text;
}

// Whether the pattern matches, by the plain table of prefixes: the reference for the bit state.
bool reference_matches(std::string_view pattern, std::string_view text) {
    // Both sides are folded, so a slash equals a backslash and B equals b in either direction. A
    // star never gets here: the loop below handles it before comparing characters.
    auto same = [](char p, char t) {
        auto fold = [](char c) { return c == '/' ? '\\' : ascii_lower(c); };
        return p == '?' || fold(p) == fold(t);
    };
    // reached[j]: the pattern's first i characters match the text's first j.
    std::vector<bool> reached(text.size() + 1, false);
    // Before any pattern character is read, only the empty prefix of the text matches. For an
    // empty pattern this row is already the answer: true for an empty text, false for a longer
    // one.
    reached[0] = true;
    for (const char p : pattern) {
        std::vector<bool> next(text.size() + 1, false);
        // A star either takes nothing, which keeps reached[j], or takes one more character after
        // next[j - 1], so j must rise for that value to be ready in the same row. For "a*b" on
        // "axxb", the a reaches length 1, the star lengths 1 to 4, and the b only length 4, the
        // whole text.
        for (std::size_t j = 0; j <= text.size(); ++j) {
            if (p == '*')
                next[j] = reached[j] || (j > 0 && next[j - 1]);
            else
                next[j] = j > 0 && reached[j - 1] && same(p, text[j - 1]);
        }
        reached = std::move(next);
    }
    return reached[text.size()];
}

// Every string of up to `length` characters over `alphabet`.
std::vector<std::string> all_strings(std::string_view alphabet, std::size_t length) {
    std::vector<std::string> all = {""};
    // Each round extends only the strings that the round before it added, those from begin up to
    // end. The end is fixed before the inner loop because the vector grows while it is read. Six
    // characters and length 4 give 1 + 6 + 36 + 216 + 1296 = 1555 strings, the empty one first.
    for (std::size_t begin = 0, n = 0; n < length; ++n) {
        const std::size_t end = all.size();
        for (std::size_t i = begin; i < end; ++i)
            for (const char c : alphabet)
                all.push_back(all[i] + c);
        begin = end;
    }
    return all;
}

TEST(EntrySelect, AgreesWithThePlainTableOnEverySmallCase) {
    const auto patterns = all_strings("aB/\\*?", 4);
    const auto texts = all_strings("abA\\/", 4);
    for (const auto& pattern : patterns) {
        // One compiled pattern serves all 781 texts, so a result that depended on an earlier text
        // would show up here as a mismatch.
        const EntryPattern compiled = compile_pattern(pattern);
        for (const auto& text : texts)
            ASSERT_EQ(pattern_matches(compiled, text), reference_matches(pattern, text))
                << pattern << " ~ " << text;
    }
}

TEST(EntrySelect, PatternsFullOfStarsAgainstLongNames) {
    const std::string name = std::string(1, '\\').append(258, 'a');
    std::string manyStars;
    for (int i = 0; i < 5000; ++i)
        manyStars += "*a";
    // The name has no b, so this can't match, but a matcher that backtracked could try an enormous
    // number of ways to spread the a's over the stars before giving up.
    EXPECT_FALSE(matches(manyStars + "*b", name));
    EXPECT_FALSE(matches(manyStars, name));  // more a's than the name holds
    EXPECT_TRUE(matches(std::string(1, '*').append(200, 'a') + "*", name));
    std::string starsAndAnys;
    for (int i = 0; i < 2000; ++i)
        starsAndAnys += "*?";
    // Each question mark needs a character of its own, and 2000 of them exceed the 259 in the
    // name. In the next check the stars can take everything before the final a.
    EXPECT_FALSE(matches(starsAndAnys, name));
    EXPECT_TRUE(matches(std::string(10000, '*') + "a", name));
}

TEST(EntrySelect, NameOrDiskPathWithOrWithoutTheirLeadingCharacter) {
    struct Case {
        std::string pattern;
        std::string name;
        bool expected;
    };
    const Case cases[] = {
        {"\\textures\\ui\\icon.tga", "\\textures\\ui\\icon.tga", true},
        {"textures\\ui\\icon.tga", "\\textures\\ui\\icon.tga", true},
        {".\\textures\\ui\\icon.tga", "\\textures\\ui\\icon.tga", true},
        {"./Textures/UI/Icon.TGA", "\\textures\\ui\\icon.tga", true},
        {"/textures/ui/icon.tga", "\\textures\\ui\\icon.tga", true},
        {"textures\\ui\\*", "\\textures\\ui\\icon.tga", true},
        {"ui\\*", "\\textures\\ui\\icon.tga", false},
        {"..\\textures\\ui\\icon.tga", "\\textures\\ui\\icon.tga", false},
        {"\\\\textures\\ui\\icon.tga", "\\textures\\ui\\icon.tga", false},
        // A texture's disk path ends in ".texture.dds"; its stored name at ".texture".
        {"\\textures\\walls\\brick.texture", "\\textures\\walls\\brick.texture", true},
        {".\\textures\\walls\\brick.texture.dds", "\\textures\\walls\\brick.texture", true},
        {"textures\\walls\\brick.texture.dds", "\\textures\\walls\\brick.texture", true},
        {"*.dds", "\\textures\\walls\\brick.texture", true},
        {"*.dds", "\\a.texture_old", true},
        {"\\a.texture_old", "\\a.texture_old", true},
        // A stored name without a leading separator: its disk path is "." and the name.
        {"data\\a.bin", "data\\a.bin", true},
        {".data\\a.bin", "data\\a.bin", true},
        {"\\data\\a.bin", "data\\a.bin", false},
        {"", "", true},
        {".", "", true},
        {"?", "", true},  // the disk path "."
        {"", "\\x", false},
    };
    for (const auto& c : cases) {
        // The pattern is tried on the stored name and on the disk path derived from it, which is
        // how "*.dds" selects a name that ends in ".texture".
        const std::string diskPath = entry_disk_path(c.name).path;
        EXPECT_EQ(pattern_selects(compile_pattern(c.pattern), c.name, diskPath), c.expected)
            << c.pattern << " ~ " << c.name;
    }
}

// Sets only the name and leaves the other fields at their defaults, so the selections below turn
// on names alone.
std::vector<PakEntry> entries_named(std::initializer_list<const char*> names) {
    std::vector<PakEntry> entries;
    for (const char* name : names)
        entries.push_back({.name = name});
    return entries;
}

TEST(EntrySelect, SelectionOverADirectory) {
    const auto entries = entries_named({"\\readme\\notes.txt", "\\textures\\walls\\brick.texture",
                                        "\\textures\\ui\\icon.tga", "\\textures\\ui\\cursor.tga"});
    struct Case {
        std::vector<std::string> names;
        std::vector<bool> selected;
        std::vector<std::string> unmatched;
    };
    // The flags follow the order of the entries above, and the unmatched list keeps the order,
    // spelling and repeats of the names given. Giving no names selects everything.
    const Case cases[] = {
        {{}, {true, true, true, true}, {}},
        {{"*.tga"}, {false, false, true, true}, {}},
        {{"*.TGA", "readme/notes.txt"}, {true, false, true, true}, {}},
        {{"*.tga", "*.tga"}, {false, false, true, true}, {}},
        {{"*"}, {true, true, true, true}, {}},
        {{"nothing", "*.dds", "Nothing*"}, {false, true, false, false}, {"nothing", "Nothing*"}},
        {{"x", "x"}, {false, false, false, false}, {"x", "x"}},
        // A name without a wildcard that names a folder selects everything below it.
        {{"textures\\ui"}, {false, false, true, true}, {}},
        {{"./Textures/UI/"}, {false, false, true, true}, {}},
        {{"\\textures"}, {false, true, true, true}, {}},
        {{".\\textures\\"}, {false, true, true, true}, {}},
        {{"textures\\u"}, {false, false, false, false}, {"textures\\u"}},
        {{"textures\\u?"}, {false, false, false, false}, {"textures\\u?"}},
        {{"readme\\notes.txt\\"}, {false, false, false, false}, {"readme\\notes.txt\\"}},
        {{"\\"}, {false, false, false, false}, {"\\"}},
    };
    for (const auto& c : cases) {
        const EntrySelection selection = select_entries(c.names, entries);
        EXPECT_EQ(selection.selected, c.selected) << testing::PrintToString(c.names);
        EXPECT_EQ(selection.count, std::count(c.selected.begin(), c.selected.end(), true));
        EXPECT_EQ(selection.unmatched, c.unmatched) << testing::PrintToString(c.names);
    }
    // With no entries, even a star has nothing to match and is reported.
    const EntrySelection none = select_entries(std::vector<std::string>{"*"}, {});
    EXPECT_EQ(none.unmatched, std::vector<std::string>{"*"});
    EXPECT_EQ(select_entries({}, {}).count, 0u);
}

}  // namespace
}  // namespace mirevolt

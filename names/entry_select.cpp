/*
 * Picks the entries that the names given by a user mean, where a name may hold "*" and "?" or be a
 * plain file or folder. Each name is compiled once into bit masks, then run over an entry's stored
 * name and its disk path one character at a time. The run keeps a set of positions: bit i is set
 * when the first i tokens of the pattern can match the text read so far. The text matches when the
 * bit after the last token is set at its end.
 */
#include "names/entry_select.hpp"

#include "names/ascii_case.hpp"
#include "names/entry_paths.hpp"

namespace mirevolt {
namespace {

// The character as names are compared: lower case, "/" as "\".
char canonical(char c) {
    return c == '/' ? '\\' : ascii_lower(c);
}

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// `offset` counts words and `bit` counts from there: offset 4 with bit 70 sets bit 6 of word 5.
void set_bit(std::vector<std::uint64_t>& bits, std::size_t offset, std::size_t bit) {
    bits[offset + bit / 64] |= std::uint64_t{1} << (bit % 64);
}

// Adds the token after each "*" that the state has reached: a star may match nothing. Two
// stars never follow each other, so one step reaches every such token.
void skip_stars(std::vector<std::uint64_t>& state, const std::vector<std::uint64_t>& stars) {
    // The bit for token 64 lies in the next word, so a star at bit 63 hands its successor over
    // through `carry`.
    std::uint64_t carry = 0;
    for (std::size_t w = 0; w < state.size(); ++w) {
        const std::uint64_t reached = state[w] & stars[w];
        state[w] |= reached << 1 | carry;
        carry = reached >> 63;
    }
}

// One character of text: each token that accepts it moves on, each "*" reached stays.
// False when no token is reached any more.
bool step(std::vector<std::uint64_t>& state, const std::uint64_t* accepts,
          const std::vector<std::uint64_t>& stars) {
    std::uint64_t carry = 0;
    std::uint64_t any = 0;
    for (std::size_t w = 0; w < state.size(); ++w) {
        const std::uint64_t moved = state[w] & accepts[w];
        // The right side still reads the old state, so a position on a star both stays there and,
        // through skip_stars afterwards, reaches the token behind it.
        state[w] = moved << 1 | carry | (state[w] & stars[w]);
        carry = moved >> 63;
        any |= state[w];
    }
    return any != 0;
}

// `text` must not be empty, as substr(1) would throw; callers check that first.
std::string_view without_first(std::string_view text) {
    return text.substr(1);
}

}  // namespace

EntryPattern compile_pattern(std::string_view pattern) {
    std::string tokens;
    tokens.reserve(pattern.size());
    // A run of stars becomes one, so "a**b" gives three tokens. It matches the same texts, and
    // skip_stars relies on it.
    for (const char c : pattern)
        if (c != '*' || tokens.empty() || tokens.back() != '*') tokens.push_back(canonical(c));

    EntryPattern compiled;
    compiled.tokens = tokens.size();
    // One bit more than there are tokens, for the end position: 63 tokens fit in one word, 64 need
    // two. An empty pattern still gets one word.
    compiled.words = (tokens.size() + 1 + 63) / 64;
    compiled.stars.assign(compiled.words, 0);
    std::vector<std::uint64_t> any(compiled.words, 0);  // the "?" tokens
    // Characters that the pattern treats alike share a class, so the table needs a row per
    // distinct literal and not one per byte value. Class 0 is for characters that are no literal
    // of the pattern.
    std::uint8_t classOfCanonical[256] = {};
    std::size_t classes = 1;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto c = static_cast<std::uint8_t>(tokens[i]);
        if (c == '*') set_bit(compiled.stars, 0, i);
        if (c == '?') set_bit(any, 0, i);
        if (c != '*' && c != '?' && classOfCanonical[c] == 0)
            classOfCanonical[c] = static_cast<std::uint8_t>(classes++);
    }
    // One row of `words` words for each class. Every row starts with the "?" tokens, which accept
    // any character; row 0 keeps only those.
    compiled.accepts.resize(classes * compiled.words);
    for (std::size_t k = 0; k < classes; ++k)
        std::copy(any.begin(), any.end(), compiled.accepts.begin() + k * compiled.words);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto c = static_cast<std::uint8_t>(tokens[i]);
        if (classOfCanonical[c] != 0)
            set_bit(compiled.accepts, classOfCanonical[c] * compiled.words, i);
    }
    // Folding happens here, once per byte value, so matching looks up the raw text byte and needs
    // no case or separator handling.
    for (int b = 0; b < 256; ++b)
        compiled.classOf[b] =
            classOfCanonical[static_cast<std::uint8_t>(canonical(static_cast<char>(b)))];
    return compiled;
}

namespace {

// pattern_matches for a pattern of fewer than 64 tokens, as nearly every name is: the state
// is one word, held in a register.
bool one_word_matches(const EntryPattern& pattern, std::string_view text) {
    const std::uint64_t stars = pattern.stars[0];
    const std::uint64_t* accepts = pattern.accepts.data();
    // For "a*" the star is bit 1. The state starts as 1, "a" makes it 2 and the star step 6; a
    // following "b" leaves 2, then 6 again. Bit 2 is the end position, so "ab" matches.
    std::uint64_t state = 1 | (1 & stars) << 1;
    for (const char c : text) {
        state =
            (state & accepts[pattern.classOf[static_cast<std::uint8_t>(c)]]) << 1 | (state & stars);
        // With no position left, no further character can bring one back.
        if (state == 0) return false;
        state |= (state & stars) << 1;
    }
    return (state >> pattern.tokens & 1) != 0;
}

}  // namespace

bool pattern_matches(const EntryPattern& pattern, std::string_view text) {
    if (pattern.words == 1) return one_word_matches(pattern, text);
    std::vector<std::uint64_t> state(pattern.words, 0);
    state[0] = 1;
    skip_stars(state, pattern.stars);
    for (const char c : text) {
        const std::size_t k = pattern.classOf[static_cast<std::uint8_t>(c)];
        if (!step(state, pattern.accepts.data() + k * pattern.words, pattern.stars)) return false;
        skip_stars(state, pattern.stars);
    }
    const std::size_t end = pattern.tokens;
    return (state[end / 64] >> (end % 64) & 1) != 0;
}

// Lets a name be typed without the leading separator or the "." of the disk path: for the entry
// "\a.texture", both "a.texture" and "a.texture.dds" select it.
bool pattern_selects(const EntryPattern& pattern, std::string_view name,
                     std::string_view diskPath) {
    // A pattern that starts with "*" matching a text without its first characters matches the
    // whole text too: the whole forms alone need trying.
    if ((pattern.stars[0] & 1) != 0)
        return pattern_matches(pattern, name) || pattern_matches(pattern, diskPath);
    if (pattern_matches(pattern, name)) return true;
    if (!name.empty() && is_separator(name[0]) && pattern_matches(pattern, without_first(name)))
        return true;
    if (pattern_matches(pattern, diskPath)) return true;
    if (diskPath.empty() || diskPath[0] != '.') return false;
    const std::string_view withoutDot = without_first(diskPath);
    if (pattern_matches(pattern, withoutDot)) return true;
    return !withoutDot.empty() && is_separator(withoutDot[0]) &&
           pattern_matches(pattern, without_first(withoutDot));
}

// A name without wildcards also stands for a folder: "data/" gives "data\*" as `below`, which
// takes "data\x\y.bin" at any depth but not "database.bin". A name of separators alone gets no
// `below`, since nothing is left to name a folder.
NamePattern compile_name(std::string_view name) {
    NamePattern compiled{compile_pattern(name), std::nullopt};
    if (name.find_first_of("*?") != std::string_view::npos) return compiled;
    std::string_view folder = name;
    while (!folder.empty() && is_separator(folder.back()))
        folder.remove_suffix(1);
    if (!folder.empty()) compiled.below = compile_pattern(std::string(folder) + "\\*");
    return compiled;
}

bool name_selects(const NamePattern& name, std::string_view entryName, std::string_view diskPath) {
    return pattern_selects(name.pattern, entryName, diskPath) ||
           (name.below && pattern_selects(*name.below, entryName, diskPath));
}

EntrySelection select_entries(std::span<const std::string> names,
                              std::span<const PakEntry> entries) {
    EntrySelection selection;
    // No names means every entry.
    selection.selected.assign(entries.size(), names.empty());
    if (names.empty()) {
        selection.count = static_cast<std::uint32_t>(entries.size());
        return selection;
    }
    std::vector<NamePattern> patterns;
    patterns.reserve(names.size());
    for (const auto& name : names)
        patterns.push_back(compile_name(name));
    std::vector<bool> matched(names.size(), false);
    for (std::size_t e = 0; e < entries.size(); ++e) {
        // Only the path is used here, not `refused`, so an entry whose name is refused can still
        // be selected.
        const std::string diskPath = entry_disk_path(entries[e].name).path;
        for (std::size_t p = 0; p < patterns.size(); ++p) {
            // Once the entry is in, a name still has to be tried only to learn that it matches.
            if (selection.selected[e] && matched[p]) continue;
            if (!name_selects(patterns[p], entries[e].name, diskPath)) continue;
            matched[p] = true;
            selection.selected[e] = true;
        }
        // Counted after all names were tried, so an entry that several names match counts once.
        if (selection.selected[e]) ++selection.count;
    }
    // In the order given, and a name given twice without a match is listed twice.
    for (std::size_t p = 0; p < names.size(); ++p)
        if (!matched[p]) selection.unmatched.push_back(names[p]);
    return selection;
}

}  // namespace mirevolt

// Entry names given on the command line: which entries of an archive they select.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/pak_directory.hpp"

namespace mirevolt {

// A name from the command line, ready to be matched against many entries. Letters compare
// without ASCII case and "\" equals "/"; "*" matches any run of characters, separators
// included, and "?" exactly one character.
struct EntryPattern {
    // Bit i of a state means "the first i tokens matched"; one bit more than there are tokens.
    std::size_t words = 0;
    // Bits of the tokens that are "*".
    std::vector<std::uint64_t> stars;
    // For each character class: the bits of the tokens that accept a character of it ("?" and
    // that literal). Class 0 is the characters that no literal of the pattern names.
    std::vector<std::uint64_t> accepts;
    std::uint8_t classOf[256] = {};
    std::size_t tokens = 0;
};

EntryPattern compile_pattern(std::string_view pattern);

// Whether the pattern matches all of `text`. Time grows with the text's length times the
// pattern's length over 64, whatever the stars: no backtracking.
bool pattern_matches(const EntryPattern& pattern, std::string_view text);

// Whether the pattern selects the entry of this stored name, whose path on disk is `diskPath`:
// it matches the stored name or the disk path, each with or without its first character when
// that is a separator (the name) or "." (the disk path), or both (the disk path).
bool pattern_selects(const EntryPattern& pattern, std::string_view name, std::string_view diskPath);

// A name from the command line as it selects entries: its pattern, and for a name without a
// wildcard ("*" or "?") the folder it may name, so that "textures\items" selects every entry
// below that folder as "textures\items\*" would.
struct NamePattern {
    EntryPattern pattern;
    std::optional<EntryPattern> below;  // the name without trailing separators, then "\*"
};

NamePattern compile_name(std::string_view name);

// Whether the name selects the entry: its pattern does, or the entry lies below the folder the
// name stands for (see pattern_selects for the forms tried).
bool name_selects(const NamePattern& name, std::string_view entryName, std::string_view diskPath);

struct EntrySelection {
    // One flag per entry of the directory, in directory order.
    std::vector<bool> selected;
    std::uint32_t count = 0;
    // The names that select no entry, as given and in the order given.
    std::vector<std::string> unmatched;
};

// Every entry when there are no names; else the entries that any of the names selects
// (name_selects).
EntrySelection select_entries(std::span<const std::string> names,
                              std::span<const PakEntry> entries);

}  // namespace mirevolt

// How a file below the tree becomes a new entry that follows the archive's own conventions:
// its stored name, whether it is compressed and followed by the trailer marker, and where it
// goes. Pure functions of the file's path and the source directory.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "archive/pak_directory.hpp"

namespace mirevolt {

// The longest stored name: 259 bytes and the NUL fill the name record.
inline constexpr std::size_t kMaxStoredName = kMaxNameRecord - 1;

// How many entries do and don't have each flag.
struct FlagCounts {
    std::uint32_t compressed = 0;
    std::uint32_t uncompressed = 0;
    std::uint32_t marked = 0;
    std::uint32_t unmarked = 0;
};

// What the archive's entries show: their flags by extension and over all.
struct ArchiveConventions {
    std::map<std::string, FlagCounts> byExtension;  // by name_extension
    FlagCounts all;
};

ArchiveConventions survey_conventions(std::span<const PakEntry> entries);

// The lower-cased text after the last "." of the name's last component; empty when it has none.
std::string name_extension(std::string_view storedName);

struct NewEntryFlags {
    bool compressed = true;
    bool marker = false;
    bool operator==(const NewEntryFlags&) const = default;
};

// As most entries with the name's extension do; with none, as most entries do; ties go to
// compressed and to no marker. `compress` and `marker`, when set, decide instead.
NewEntryFlags new_entry_flags(const ArchiveConventions& conventions, std::string_view storedName,
                              std::optional<bool> compress, std::optional<bool> marker);

// The stored name of the file at `treePath` (its components below the tree, separated by "\"
// or "/"), or why it can't have one.
struct NewEntryName {
    std::string name;
    // Where x puts the file: "." and the file's path with "\" separators, or, for a PNG
    // picture, the path of the DDS or TGA file that it stands for.
    std::string diskPath;
    bool png = false;     // a PNG picture of a texture (".texture.png") or a TGA ("X.tga.png")
    std::string refusal;  // not empty: the file can't be an entry, in words for people
};

// "\" and the components joined by "\"; ".texture.dds" and ".texture.png" become ".texture", and
// "X.png" whose X ends in ".tga" becomes X. Refused when the name is longer than 259 bytes, or
// when x would not write it back to the same path.
NewEntryName new_entry_name(std::string_view treePath);

// The stored name for comparing without letter case: A to Z folded, "/" read as "\".
std::string folded_name(std::string_view name);

// New entries go after the existing ones, ordered by their names compared byte by byte after
// folding ASCII letter case.
bool new_entry_before(std::string_view a, std::string_view b);

}  // namespace mirevolt

/*
 * Derives a new entry's name, flags and place from its path and from the entries the archive
 * already has. survey_conventions counts the flags once for the whole directory, and
 * new_entry_flags then answers from those counts for one name at a time. new_entry_name works on
 * the path alone and reports a problem as words in its result. The folding functions serve two
 * uses, finding clashes and ordering.
 */
#include "rebuild/new_entry_conventions.hpp"

#include <algorithm>

#include "names/ascii_case.hpp"
#include "names/entry_paths.hpp"

namespace mirevolt {
namespace {

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           equals_ignoring_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

// "\" followed by the path's components joined by "\"; "." and empty components dropped.
std::string joined_name(std::string_view treePath) {
    std::string name;
    std::size_t start = 0;
    // Runs one past the end so that the last component is added too: "a//./b.txt" gives
    // "\a\b.txt", and a path with no real component gives an empty name.
    for (std::size_t i = 0; i <= treePath.size(); ++i) {
        if (i < treePath.size() && !is_separator(treePath[i])) continue;
        const std::string_view component = treePath.substr(start, i - start);
        start = i + 1;
        if (component.empty() || component == ".") continue;
        name += '\\';
        name += component;
    }
    return name;
}

void count(FlagCounts& counts, const PakEntry& entry) {
    ++(entry.compressed ? counts.compressed : counts.uncompressed);
    ++(entry.hasTrailer ? counts.marked : counts.unmarked);
}

NewEntryName refused(NewEntryName result, std::string reason) {
    result.refusal = std::move(reason);
    return result;
}

}  // namespace

std::string name_extension(std::string_view storedName) {
    std::size_t start = 0;
    // Only the last component counts: "\a.b\c" has no extension, although a folder's name has a
    // dot. Such names share the empty key in byExtension.
    for (std::size_t i = 0; i < storedName.size(); ++i)
        if (is_separator(storedName[i])) start = i + 1;
    const std::string_view last = storedName.substr(start);
    const std::size_t dot = last.rfind('.');
    return dot == std::string_view::npos ? std::string()
                                         : ascii_lower(std::string(last.substr(dot + 1)));
}

ArchiveConventions survey_conventions(std::span<const PakEntry> entries) {
    ArchiveConventions conventions;
    for (const PakEntry& entry : entries) {
        count(conventions.byExtension[name_extension(entry.name)], entry);
        count(conventions.all, entry);
    }
    return conventions;
}

NewEntryFlags new_entry_flags(const ArchiveConventions& conventions, std::string_view storedName,
                              std::optional<bool> compress, std::optional<bool> marker) {
    const auto found = conventions.byExtension.find(name_extension(storedName));
    const FlagCounts& counts =
        found != conventions.byExtension.end() ? found->second : conventions.all;
    NewEntryFlags flags;
    // The two comparisons differ on purpose of the ties: 3 against 3 gives compressed but no
    // marker, and so does an empty archive, where the counts are 0.
    flags.compressed = compress.value_or(counts.compressed >= counts.uncompressed);
    flags.marker = marker.value_or(counts.marked > counts.unmarked);
    return flags;
}

NewEntryName new_entry_name(std::string_view treePath) {
    NewEntryName result;
    const std::string joined = joined_name(treePath);
    result.name = joined;
    std::string extracted = joined;
    if (joined.ends_with(".texture.dds")) {
        // Drops ".dds" from the name alone; `extracted` keeps it, since that is the file x writes.
        result.name.resize(joined.size() - 4);
    } else if (ends_with_ignoring_case(joined, ".png")) {
        const std::string base = joined.substr(0, joined.size() - 4);
        // "\b.texture.png" becomes the entry "\b.texture" with the disk path ".\b.texture.dds";
        // "\c.tga.png" becomes "\c.tga" with ".\c.tga". Any other PNG keeps its full name and is
        // an ordinary file.
        const bool texture = base.ends_with(".texture");
        result.png = texture || ends_with_ignoring_case(base, ".tga");
        if (result.png) result.name = base;
        if (result.png) extracted = texture ? base + ".dds" : base;
    }
    // Set before the refusals below, because the caller's error line shows it.
    result.diskPath = "." + extracted;
    if (joined.empty()) return refused(std::move(result), "it names no file below the folder");
    if (result.name.size() > kMaxStoredName)
        return refused(std::move(result), "its entry name would be " +
                                              std::to_string(result.name.size()) +
                                              " bytes long; a name holds at most 259");
    const DiskPath disk = entry_disk_path(result.name);
    if (disk.refused) return refused(std::move(result), kRefusedNameReason);
    // Compared exactly, letter case included, so that extracting the entry gives back this very
    // path.
    if (disk.path != result.diskPath)
        return refused(std::move(result), "x would write the entry " + result.name + " to " +
                                              disk.path + ", not to this file");
    return result;
}

std::string folded_name(std::string_view name) {
    std::string folded = ascii_lower(std::string(name));
    std::replace(folded.begin(), folded.end(), '/', '\\');
    return folded;
}

bool new_entry_before(std::string_view a, std::string_view b) {
    // Folding to lower case puts "_" before the letters, and bytes from 0x80 up sort last, since
    // std::string compares them as unsigned. Separators are not folded here, unlike in
    // folded_name.
    return ascii_lower(std::string(a)) < ascii_lower(std::string(b));
}

}  // namespace mirevolt

// The index of what x wrote: a record at the root of a tree of each file x wrote there, with
// what the file system said of it right after, so that u takes a file that is still the same
// without reading it. Anything the record can't vouch for is compared as before.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "names/entry_files.hpp"
#include "platform/platform.hpp"
#include "platform/sha256.hpp"
#include "run/source_archive.hpp"

namespace mirevolt {

// The record's name at the root of the tree; never a file of the tree.
inline constexpr std::string_view kTreeIndexName = "mirevolt-index.txt";

// The archive a tree was written from: its size, modification time and the SHA-256 of its
// directory (each entry's name, place, size and flags).
struct ArchiveStamp {
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    Sha256Digest directory{};
    bool operator==(const ArchiveStamp&) const = default;
};

// A file x wrote for an entry: its form (dds, tga, png or plain), its path in the tree
// (".\a\b.texture.png"), and its stamp.
struct IndexedFile {
    std::size_t entry = 0;
    std::string form;
    std::string path;
    FileStamp stamp;
    bool operator==(const IndexedFile&) const = default;
};

struct TreeIndex {
    ArchiveStamp archive;
    std::vector<IndexedFile> files;
    bool operator==(const TreeIndex&) const = default;
};

// "mirevolt tree index 1\narchive SIZE TIME HEX\n" then a line a file: "file ENTRY FORM SIZE
// MODIFIED CHANGED VOLUME INDEX PATH", PATH escaped to stay on its line.
std::string format_tree_index(const TreeIndex& index);
// Nothing for a text that format_tree_index didn't make (another version, cut short, damaged).
std::optional<TreeIndex> parse_tree_index(std::string_view text);

// Whether the record vouches that the file is still the one x wrote: every field of its stamp
// as recorded, and modified earlier than the record was written by at least the file system's
// tick, so that an edit within the tick of the write is never taken for no edit.
bool vouches_for(const FileStamp& recorded, const FileStamp& now, std::int64_t indexWritten,
                 std::int64_t tick);

// The tick to allow for, judged from the record's own modification time: two seconds where the
// file system keeps whole seconds, else a tenth of one.
std::int64_t timestamp_tick(std::int64_t indexWritten);

// The archive's stamp, or nothing when the system can't say.
std::optional<ArchiveStamp> archive_stamp(const SourceArchive& source);

// A record read from a tree, for the archive it was written from: each entry's file, and when
// the record was written.
struct LoadedIndex {
    std::unordered_map<std::size_t, IndexedFile> byEntry;
    std::int64_t written = 0;
    std::int64_t tick = 0;
};

// The record at the root of the tree, when there is one, sound, and of this very archive.
std::optional<LoadedIndex> load_tree_index(const Folder& root, const SourceArchive& source);

// Whether an entry's file lies where the record goes: then no record is kept in that tree.
bool record_path_is_taken(const DirectoryFiles& files);

// The record of a tree after a run: `before`'s files but those of the entries the run handled,
// then `now`'s, in entry order.
TreeIndex updated_index(const ArchiveStamp& archive, const std::optional<LoadedIndex>& before,
                        const std::vector<bool>& handled, std::vector<IndexedFile> now);

// Writes the record at the root under a temporary name and renames it into place; a record
// that can't be written is removed, so that none out of date is left. Nothing is said either
// way: the record only saves work.
void save_tree_index(const Folder& root, const TreeIndex& index);

}  // namespace mirevolt

// An archive's entries and their files: each entry's disk path and PNG path, which entries
// share a file, and which file an entry takes when several are there. Decided once, for the
// whole directory, by one pure function that x, u, a, apply and the unused-files note all ask,
// so that what one writes the others read back alike.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "names/entry_paths.hpp"
#include "platform/platform.hpp"

namespace mirevolt {

// A path as a key equal for the spellings the file system takes for one path: "\" and "/"
// alike, empty and "." components dropped; under Windows rules also letters A to Z folded and
// the trailing dots and spaces of each component dropped. Other foldings (letters beyond
// ASCII, a case-insensitive volume on Linux) are told by file identity where files are there.
std::string path_key(std::string_view path, PathRules rules);

// What the system opens at a path, by its identity; nothing where no file is there. Asked for
// entries' disk paths and PNG paths, from a folder, a zip file or a table alike.
using FileLookup = std::function<std::optional<FileId>(const DiskPath& path)>;

// What the entries hold, asked only where it decides something (an entry that shares a file,
// or whose PNG picture is there).
struct EntryContent {
    // x can write a file for the entry (its stored bytes are not damaged).
    std::function<bool(std::size_t index)> extractable;
    // x --png writes the entry as a PNG picture: its payload is a texture.
    std::function<bool(std::size_t index)> pngTexture;
};

struct EntryFiles {
    DiskPath disk;
    // Where x --png writes the entry's picture; empty when it has none: its path is refused,
    // or it is another entry's file (then the texture is written and read as DDS or TGA only).
    std::optional<DiskPath> png;
    // The entries that share the disk file (and with it the PNG path), in directory order,
    // this one included: an index into DirectoryFiles::groups.
    std::size_t group = 0;
    // Whether a file of the group is there: at the disk path of any of its entries, or a PNG
    // picture one of them takes.
    bool fileThere = false;
    // The files this entry takes: its file is packed into it when it differs from what x
    // writes for every entry of the group. A shared file goes to the last entry x could write
    // into it (x writes each in turn); a PNG picture only to a texture x writes as one.
    bool takesDisk = false;
    bool takesPng = false;
};

struct DirectoryFiles {
    std::vector<EntryFiles> entries;
    std::vector<std::vector<std::size_t>> groups;
};

// The files of the entries named `names`. Entries share a file when their disk paths are
// spelled alike under `rules` or lead to one file by `lookup`; PNG paths never make entries
// share. A PNG path is another entry's file when spelled like an entry's disk path, or when
// both lead to one file. Without `lookup` (x, before it writes) nothing is there and nothing
// is taken. `wanted` (empty: every entry) are the entries a command reads files for: only
// their paths are looked up, and only they take files; groups span every entry, so that a
// file x wrote for an entry that isn't wanted is still known as that entry's.
DirectoryFiles entry_files(std::span<const std::string> names, PathRules rules,
                           const FileLookup& lookup = {}, const EntryContent& content = {},
                           const std::vector<bool>& wanted = {});

// The identity of what a folder holds at a path below it, never through a link: a lookup
// for entry_files over a tree or a mod folder. A path with a link (or a file) where one of its
// folders should be counts as a file there, one that reading then refuses.
FileLookup folder_lookup(const Folder& root);

}  // namespace mirevolt

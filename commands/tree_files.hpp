// Files in a tree that belong to no entry: the misnamed edit that would otherwise pack nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/update.hpp"
#include "names/entry_paths.hpp"

namespace mirevolt {

// A path as a key that is equal for every spelling of one path: "/" for separators, "."
// components and repeated separators dropped, letters folded where the file system folds them.
std::string path_key(std::string_view nativePath);

// The files in the folders that the selected entries' files lie in (below `root`) that are
// no entry's file, as the tool shows paths (".\textures\walls\brick.dds"). The source archive,
// the output `outputName` and the tool's temporary files are left out.
std::vector<std::string> unused_tree_files(const SourceArchive& source, const UpdatePlan& plan,
                                           const std::string& root, const std::string& outputName);

// For each entry, whether its PNG path names the file of an entry too (spelled alike but for
// what the file system ignores), as "\icon.tga.png" is the file of one entry and the PNG path
// of "\icon.tga". Such a texture is written and read only as its DDS or TGA file, so that its
// picture and the other entry's file are never one file.
std::vector<bool> png_paths_taken(const std::vector<PakEntry>& entries);

// The tree below `dir` (the working directory when empty) that x writes and u reads; empty
// after "Error: can't open file DIR" with the system's reason.
std::optional<EntryTree> open_tree_or_report(const std::string& dir, Console& console);

// Every file below the folder `root`, as paths relative to it with "\" separators ("\a\b.txt",
// like an entry's name); links are not followed, temporary files of the tool and a mod's
// manifest at the root left out.
std::vector<std::string> files_below(const std::string& root);

// files_below for a mod: a zip's member files where `memory` holds the zip, else the folder's.
std::vector<std::string> mod_files_below(const std::string& mod, const MemoryFiles* memory);

// One note on standard error, "WHAT (N): a, b and 3 more", naming at most 20 of the files;
// nothing when there are none. `where` is the archive the note is about.
void note_files(std::string_view where, const std::vector<std::string>& shown,
                std::string_view what, Console& console);

inline void note_unused_files(std::string_view where, const std::vector<std::string>& shown,
                              Console& console) {
    note_files(where, shown, "files that belong to no entry, not packed", console);
}

}  // namespace mirevolt

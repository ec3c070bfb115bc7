// Files in a tree that belong to no entry: the misnamed edit that would otherwise pack nothing.
#pragma once

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "commands/update.hpp"
#include "names/entry_files.hpp"
#include "names/entry_paths.hpp"

namespace mirevolt {

// The keys (path_key under the host's rules) of every path that is an entry's file: the disk
// paths, and the PNG paths of pictures.
std::unordered_set<std::string> entry_file_keys(const DirectoryFiles& files);

// The files in the folders that the selected entries' files lie in that are no entry's file,
// as the tool shows paths (".\textures\walls\brick.dds"). The source archive, the output
// `outputName` and the tool's temporary files are left out.
std::vector<std::string> unused_tree_files(const SourceArchive& source, const FileTree& tree,
                                           const std::vector<bool>& selected,
                                           const std::string& outputName);

// The tree below `dir` (the working directory when empty) that x writes and u reads; empty
// after "Error: can't open file DIR" with the system's reason.
std::optional<EntryTree> open_tree_or_report(const std::string& dir, Console& console);

// Every file below the folder `root`, as paths relative to it with "\" separators ("\a\b.txt",
// like an entry's name); links are not followed, temporary files of the tool and a mod's
// manifest at the root left out.
std::vector<std::string> files_below(const std::string& root);

// The files of a tree or of a zip mod, as files_below gives a folder's.
std::vector<std::string> tree_file_names(const FileTree& tree);

// One note on standard error, "WHAT (N): a, b and 3 more", naming at most 20 of the files;
// nothing when there are none. `where` is the archive the note is about.
void note_files(std::string_view where, const std::vector<std::string>& shown,
                std::string_view what, Console& console);

inline void note_unused_files(std::string_view where, const std::vector<std::string>& shown,
                              Console& console) {
    note_files(where, shown, "files that belong to no entry, not packed", console);
}

}  // namespace mirevolt

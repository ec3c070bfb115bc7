// The trees that entries' files are read from: a folder (u's tree, a mod folder) or a zip mod's
// files held in memory; each entry's files in it, reading them, and the files that belong to no
// entry (the misnamed edit that would otherwise pack nothing).
#pragma once

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "names/entry_files.hpp"
#include "names/entry_paths.hpp"
#include "rebuild/plan.hpp"
#include "rebuild/update_decision.hpp"
#include "run/console.hpp"
#include "run/ordered_pipeline.hpp"
#include "run/source_archive.hpp"

namespace mirevolt {

// The place in `held` of the held file at `path` below the root, or nothing.
std::optional<std::size_t> find_held(const HeldFiles& held, const DiskPath& path);

// The bytes of held file `index`, inflated from the zip; false, and why not for people in
// `reason`, when they can't be. Throws std::bad_alloc when memory runs out.
bool inflate_held(const HeldFiles& held, std::size_t index, Bytes& out, std::string& reason);

// The tree below `root` (the working directory when empty) with the files of `wanted` entries
// (every one when empty) in it: the entry-files rules over what the tree holds, and the
// archive's content where they ask for it.
std::optional<FileTree> open_file_tree(const SourceArchive& source, const std::string& root,
                                       const std::vector<bool>& wanted, Console& console);

// The tree of a zip mod's files `held`, with the files of every entry in it, by the same
// entry-files rules as a folder's: each held file stands for a file of its own.
FileTree held_file_tree(const SourceArchive& source, std::string root, HeldFiles held);

// Opens a file below a tree's root for reading, never through a link; nothing, and why not
// for people in `reason`, when it can't be.
std::optional<InputFile> open_tree_file(const Folder& root, const DiskPath& path,
                                        std::string& reason);

// A file of a tree read whole, from its folder without following links or from the zip's files
// held in memory; never the source archive itself. The file, and what is made of it, are
// charged to `work` before it is read.
EntryFileRead read_tree_file(const SourceArchive& source, const FileTree& tree,
                             const DiskPath& disk, ItemWork& work);

// The file of entry `index` in the tree below `dir` as u finds it (its DDS/TGA or plain file,
// else its PNG picture), read without following links; `path` empty when there is none.
struct TreeEntryFile {
    std::string path;
    bool png = false;
    EntryFileRead read;
};
TreeEntryFile read_entry_tree_file(const SourceArchive& source, const std::string& dir,
                                   std::size_t index);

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

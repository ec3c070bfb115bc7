// Where an entry's file lies below the working directory, and the directories it needs.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/platform.hpp"

namespace mirevolt {

struct DiskPath {
    // "." followed by the stored name, cut after the first ".texture" with ".texture.dds".
    std::string path;
    // The name or the path has a component that names the parent directory (or, on Windows,
    // a device such as "NUL" or "COM1", or a stream after ":"), or the path has the form of a
    // temporary file of an unfinished run: nothing may be created or opened for it.
    bool refused = false;
};

// True for a component that names, or may name, the parent directory: ".." everywhere; under
// Windows rules also any other run of only dots and spaces with two dots or more ("...",
// ".. ", ". ."), which the trimming of trailing dots and spaces can turn into "..".
bool is_parent_component(std::string_view component, PathRules rules);

// `rules` are those of the running system unless a caller asks for others.
DiskPath entry_disk_path(std::string_view name, PathRules rules = host_path_rules());

// The file system's path of an entry's file in the tree below `root` (the working directory
// when empty). Every rule about the disk path holds below the root.
std::string tree_path(std::string_view root, const DiskPath& disk);

// Checks the folder given for a tree. For writing it must be a real folder, not a link
// (nothing is written through links), and a missing one is made with the folders on its way;
// for reading a link to a folder will do, as links are followed where files are only read.
// Empty when the folder is fine; else why not, for people.
std::string check_tree_root(const std::string& root, bool forWriting);

// Directories made or found to be real directories in this run, so that entries in one folder
// don't repeat every mkdir and check.
struct OutputDirCache {
    std::unordered_set<std::string> known;
};

struct OutputDirs {
    // Every directory of the name is there, none of them and none on the way to the entry's
    // file is a link: the file may be created.
    bool ok = true;
    // Why not, for people: "./data is a link, not a folder: ...".
    std::string failure;
};

// Creates each directory of the name's directory part below the working directory, one
// prefix at a time (a drive designator dropped, empty components skipped), never through a
// symbolic link or, on Windows, a junction: a directory that is a link fails, and so does a
// link among the existing directories of the entry's disk path. Never changes the working
// directory. A name without a directory part makes nothing and is ok.
// With a `root`, the same below that folder, which must be there.
OutputDirs make_output_dirs(std::string_view name, OutputDirCache& cache,
                            std::string_view root = {});

// The reason given for a refused name, by every command.
inline constexpr const char* kRefusedNameReason =
    "the name is refused: it could reach outside the current folder, name a device or a stream, "
    "or look like a temporary file of this tool";

}  // namespace mirevolt

// Where an entry's file lies below the working directory, and the directories it needs.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "commands/platform.hpp"

namespace mirevolt {

struct DiskPath {
    // "." followed by the stored name, cut after the first ".texture" with ".texture.dds".
    std::string path;
    // The name or the path has a component that names the parent directory (or, on Windows,
    // a device such as "NUL" or "COM1"): nothing may be created or opened for it.
    bool refused = false;
};

// True for a component that names, or may name, the parent directory: ".." everywhere; under
// Windows rules also any other run of only dots and spaces with two dots or more ("...",
// ".. ", ". ."), which the trimming of trailing dots and spaces can turn into "..".
bool is_parent_component(std::string_view component, PathRules rules);

// `rules` are those of the running system unless a caller asks for others.
DiskPath entry_disk_path(std::string_view name, PathRules rules = host_path_rules());

// Directories made in this run, so that entries in one folder don't repeat every mkdir.
struct OutputDirCache {
    std::unordered_set<std::string> made;
};

// Creates each directory of the name's directory part below the working directory, one
// prefix at a time (a drive designator dropped, empty components skipped). 1 when every
// component exists as a directory afterwards, 0 when there is no directory part or one
// can't be made. Never changes the working directory.
int make_output_dirs(std::string_view name, OutputDirCache& cache);

}  // namespace mirevolt

// Where an entry's file lies below the working directory, and the directories it needs.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace mirevolt {

struct DiskPath {
    // "." followed by the stored name, cut after the first ".texture" with ".texture.dds".
    std::string path;
    // The name has a ".." component: nothing may be created or opened for it.
    bool refused = false;
};

DiskPath entry_disk_path(std::string_view name);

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

// Where a command that writes a new archive reads its tree and writes the archive: --dir and
// --output, or the working directory and "<archive>.new".
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "run/options.hpp"

namespace mirevolt {

inline std::string new_archive_name(const std::string& archivePath, const Options& options) {
    return options.output.empty() ? archivePath + ".new" : options.output;
}

// The tree's folder as the file system takes it.
inline std::string tree_root(const Options& options) {
    return options.dir.empty() ? std::string(".") : options.dir;
}

// A path below the tree ("\" or "/" separators) as the file system takes it.
inline std::string tree_file(const Options& options, std::string_view treePath) {
    return tree_root(options) + "/" + native_path(treePath);
}

}  // namespace mirevolt

#pragma once

#include <span>
#include <string>

#include "run/console.hpp"
#include "run/options.hpp"
#include "run/source_archive.hpp"

namespace mirevolt {

// Command a: writes the new archive (--output, else "<archive>.new") with every entry of the
// archive; each file given (a path below the tree, --dir or the working directory, where "*"
// and "?" match against the tree's files) that is some entry's file is packed as u packs it,
// and every other one becomes a new entry after the existing ones, named from its path and
// compressed and marked as the archive's entries of its extension are. A file that can't
// become an entry stops the command before anything is written.
void add_entries(const std::string& archivePath, std::span<const std::string> files,
                 const Options& options, Console& console);

}  // namespace mirevolt

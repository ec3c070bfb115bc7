#pragma once

#include <span>
#include <string>

#include "commands/update.hpp"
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

// apply --add, or a mod with a manifest: the files below the plan's trees (the mod folders)
// marked in `fromTree` that are no entry's file become new entries of `plan` by the rules of a
// (where several folders have a file, the last one's), their lines after the plan's. False after an
// error line for each file that can't be an entry.
bool add_unused_files(const SourceArchive& source, const std::vector<bool>& fromTree,
                      const Options& options, UpdatePlan& plan, Console& console);

}  // namespace mirevolt

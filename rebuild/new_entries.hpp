// Files of a tree that become new entries, named and flagged by the archive's own conventions
// (a, and apply's mods), or that are packed into the existing entries whose files they are (a).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rebuild/mod_manifest.hpp"
#include "rebuild/plan.hpp"
#include "run/console.hpp"
#include "run/options.hpp"
#include "run/source_archive.hpp"

namespace mirevolt {

// A file of a tree that a run packs.
struct TreeFile {
    std::string treePath;    // below the tree: "\" or "/" separators, no leading one
    std::string nativePath;  // as the file system takes it
    std::size_t tree = 0;    // the plan's tree it is in
};

// a: which entries the files of `tree` are packed into, and which become new entries after the
// existing ones (sorted as the archive's conventions sort them). Nothing after an error line for
// each file that can't be an entry.
std::optional<RebuildPlan> plan_add(const SourceArchive& source, FileTree tree,
                                    const std::vector<TreeFile>& files, const Options& options,
                                    Console& console);

// The entries whose disk path or PNG path is spelled like one of the files: the only ones
// whose files are looked for in the tree.
std::vector<bool> entries_named(const SourceArchive& source, const std::vector<TreeFile>& files);

// apply --add, or a mod with a manifest: the files below the plan's trees (the mod folders)
// marked in `fromTree` that are no entry's file become new entries of `plan` by the rules of a
// (where several folders have a file, the last one's). An entry that the manifests list (`listed`,
// in the mods' order) takes the storage listed, and the listed entries go first, in the order
// listed, so that a mod gives back the archive it was exported from. False after an error line
// for each file that can't be an entry.
bool add_unused_files(const SourceArchive& source, const std::vector<bool>& fromTree,
                      std::span<const ManifestAdded> listed, const Options& options,
                      RebuildPlan& plan, Console& console);

}  // namespace mirevolt

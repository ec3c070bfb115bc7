#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "names/entry_paths.hpp"
#include "names/entry_select.hpp"
#include "run/console.hpp"
#include "run/options.hpp"
#include "run/source_archive.hpp"
#include "run/summary.hpp"

namespace mirevolt {

// Command u: builds "<archive>.new" (or --output's name) from the files below the working
// directory (or --dir's folder), with the archive as the plan.
// Only the entries that `names` select (every entry when there are none) are packed from their
// files; the others keep their stored bytes, without a line.
void update_pak(const std::string& archivePath, std::span<const std::string> names,
                const Options& options, Console& console);

// Which file each entry of a new archive packs from: what u and apply share.
struct UpdatePlan {
    EntrySelection selection;
    std::vector<std::uint32_t> ordinals;  // each selected entry's place among the selected
    std::vector<DiskPath> disks;
    // The path of each selected entry's file; empty where it has none.
    std::vector<std::string> files;
    // False when a later entry has the same file: the file is that entry's.
    std::vector<bool> ownsFile;
    // An entry without a file keeps its stored bytes silently, as an unselected one does.
    bool missingKeeps = false;
    bool verbose = false;  // name every entry packed from a changed file
};

// `fileOf` gives the path of a selected entry's file (not called for refused names).
UpdatePlan plan_update(const std::vector<PakEntry>& entries, EntrySelection selection,
                       const std::function<std::string(const DiskPath& disk)>& fileOf);

// Writes the new archive to a temporary file beside `outputName` (the name printed in its
// lines) and closes it; that file's path when it is complete, else nothing after the error
// line. A run that read no entry's file writes nothing: "nothing to pack". `counts` tells
// what the run did either way.
std::optional<std::string> pack_archive(SourceArchive& source, const UpdatePlan& plan,
                                        const std::string& outputName, Console& console,
                                        RunCounts& counts);

}  // namespace mirevolt

#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "commands/update_decision.hpp"
#include "run/console.hpp"
#include "run/options.hpp"
#include "run/source_archive.hpp"

namespace mirevolt {

// Command u: builds "<archive>.new" from the files below the working directory, with the
// archive as the plan.
// Only the entries that `names` select (every entry when there are none) are packed from their
// files; the others keep their stored bytes, without a line.
void update_pak(const std::string& archivePath, std::span<const std::string> names,
                const Options& options, Console& console);

// One entry of a new archive made from a source archive (by u, a and d).
struct ArchiveItem {
    PakEntry entry;          // a source entry as loaded, or a new entry's name and flags
    bool fromSource = true;  // false: a new entry, which is stored or the archive isn't written
    bool leftOut = false;    // the entry is not written (deleted)
};

// What a command writes: the items in order; for each, the work on a worker thread (not called
// for items left out), its line when its turn comes, and the bytes its work holds.
struct NewArchiveJob {
    std::vector<ArchiveItem> items;
    std::function<UpdateDecision(std::size_t)> transform;
    std::function<void(std::size_t)> announce;
    std::function<std::uint64_t(std::size_t)> cost;
};

// Writes the new archive under `outputName` (replaced only by a complete archive) with the
// source's directory bias: a decision that keeps the source bytes copies them, one with new
// bytes stores them. Stops, writing nothing, when a new entry isn't stored or the archive would
// pass 4 GiB. True when the archive was written.
bool write_new_archive(const SourceArchive& source, NewArchiveJob& job,
                       const std::string& outputName, Console& console);

}  // namespace mirevolt

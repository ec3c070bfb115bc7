// What becomes of one entry of a rebuild, worked out on a worker thread: its file in the plan's
// tree read and compared with what x writes for it, then kept, packed or refused.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "rebuild/plan.hpp"
#include "rebuild/tree_index.hpp"
#include "rebuild/update_decision.hpp"
#include "run/ordered_pipeline.hpp"
#include "run/source_archive.hpp"

namespace mirevolt {

// What became of one entry: the decision, and whether a file of it was read and taken; for an
// entry whose one file was found untouched, that file as the record of what x wrote keeps it.
struct EntryOutcome {
    UpdateDecision decision;
    bool fileRead = false;
    std::optional<IndexedFile> seen;
};

// Source entry `index` packed from its files in the plan's tree as u packs it: kept when its
// file is what x writes for it. An entry that runs out of memory beside others throws
// std::bad_alloc to run again alone; alone, it is that entry's error.
EntryOutcome transform_entry(const SourceArchive& source, const PakEntry& entry,
                             const RebuildPlan& plan, std::size_t index, ItemWork& work);

// A new entry packed from its file as u packs a changed one.
EntryOutcome transform_added(const SourceArchive& source, const RebuildPlan& plan,
                             const NewEntryFile& added, ItemWork& work);

}  // namespace mirevolt

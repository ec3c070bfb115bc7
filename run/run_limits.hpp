// How many threads a command's entries run on and how much they may hold in flight.
#pragma once

#include <cstdint>
#include <vector>

#include "archive/pak_directory.hpp"
#include "run/ordered_pipeline.hpp"

namespace mirevolt {

// An estimate of the bytes that one entry's work holds: its stored bytes and its payload, whose
// claimed size counts only as far as an envelope of that size can plausibly deliver.
std::uint64_t entry_work_bytes(const PakEntry& entry);

// As many workers as the processors the process may run on; in flight at most the larger of
// 64 MiB and twice the largest entry's work, so that a single large entry still goes through.
PipelineLimits run_limits(const std::vector<PakEntry>& entries);

}  // namespace mirevolt

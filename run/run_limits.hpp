// How many threads a command's entries run on and how much they may hold in flight.
#pragma once

#include <cstdint>
#include <vector>

#include "archive/pak_directory.hpp"
#include "run/ordered_pipeline.hpp"

namespace mirevolt {

// The bytes an entry's work holds as soon as it starts: its stored bytes, which every command
// reads. The rest (a payload, a file) is charged by the work once it knows its size.
std::uint64_t entry_work_bytes(const PakEntry& entry);

// The payload bytes that decoding a compressed entry's stored bytes allocates first: its
// rawSize, as far as an envelope of that size can plausibly deliver (decoding grows the output
// beyond that only as the data proves it).
std::uint64_t claimed_payload_bytes(ByteView stored);

// As many workers as the processors the process may run on; in flight at most 64 MiB, as
// charged. A single larger entry still goes through, alone.
PipelineLimits run_limits();

// What a zip mod may hold in memory, by the sizes its members declare, all together.
inline constexpr std::uint64_t kModMemoryBudget = std::uint64_t{1} << 30;

}  // namespace mirevolt

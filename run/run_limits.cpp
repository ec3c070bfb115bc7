#include "run/run_limits.hpp"

#include <algorithm>

#include "platform/platform.hpp"

namespace mirevolt {
namespace {

constexpr std::uint64_t kMinBudget = std::uint64_t{64} << 20;
// Deflate data rarely expands more than eightfold; decoding grows its output as data arrives.
constexpr std::uint64_t kPlausibleRatio = 8;
constexpr std::size_t kMaxEntriesInFlight = 64;

}  // namespace

std::uint64_t entry_work_bytes(const PakEntry& entry) {
    const std::uint64_t stored = entry.size;
    if (!entry.compressed) return stored;
    return stored + std::min<std::uint64_t>(kPlausibleRatio * stored + 65536, 0xFFFFFFFFull);
}

PipelineLimits run_limits(const std::vector<PakEntry>& entries) {
    std::uint64_t largest = 0;
    for (const PakEntry& entry : entries)
        largest = std::max(largest, entry_work_bytes(entry));
    return {usable_cpu_count(), std::max(kMinBudget, 2 * largest), kMaxEntriesInFlight};
}

}  // namespace mirevolt

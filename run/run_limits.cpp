#include "run/run_limits.hpp"

#include <algorithm>

#include "platform/platform.hpp"

namespace mirevolt {
namespace {

constexpr std::uint64_t kBudget = std::uint64_t{64} << 20;
// Deflate data rarely expands more than eightfold; decoding grows its output as data arrives.
constexpr std::uint64_t kPlausibleRatio = 8;
constexpr std::size_t kMaxEntriesInFlight = 64;

}  // namespace

std::uint64_t entry_work_bytes(const PakEntry& entry) {
    return entry.size;
}

std::uint64_t claimed_payload_bytes(ByteView stored) {
    const std::uint64_t rawSize = read_u32le(stored, 0).value_or(0);
    return std::min<std::uint64_t>(rawSize, kPlausibleRatio * stored.size() + 65536);
}

PipelineLimits run_limits() {
    return {usable_cpu_count(), kBudget, kMaxEntriesInFlight};
}

}  // namespace mirevolt

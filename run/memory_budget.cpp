/*
 * Counts held bytes under one mutex and admits more by one shared rule. A caller can be refused,
 * wait, or hold regardless; each way needs a matching release, which a charge makes itself.
 * Releases wake the waiters.
 */
#include "run/memory_budget.hpp"

#include <algorithm>

namespace mirevolt {

bool MemoryBudget::allows(std::uint64_t bytes, bool first) const {
    const std::lock_guard lock(mutex_);
    return allows(limit_, held_, bytes, first);
}

bool MemoryBudget::try_hold(std::uint64_t bytes, bool first) {
    const std::lock_guard lock(mutex_);
    if (!allows(limit_, held_, bytes, first)) return false;
    held_ += bytes;
    return true;
}

void MemoryBudget::hold(std::uint64_t bytes) {
    const std::lock_guard lock(mutex_);
    held_ += bytes;
}

void MemoryBudget::release(std::uint64_t bytes) {
    {
        const std::lock_guard lock(mutex_);
        // Stops at 0: releasing 8 of 5 would otherwise wrap.
        held_ -= std::min(held_, bytes);
    }
    freed_.notify_all();
}

std::uint64_t MemoryBudget::held() const {
    const std::lock_guard lock(mutex_);
    return held_;
}

std::shared_ptr<MemoryBudget::Charge> MemoryBudget::take(std::uint64_t bytes) {
    std::unique_lock lock(mutex_);
    // `first` is worked out anew at each wake, so 150 bytes under a limit of 100 wait until
    // nothing is held.
    freed_.wait(lock, [&] { return allows(limit_, held_, bytes, held_ == 0); });
    held_ += bytes;
    lock.unlock();
    return std::make_shared<Charge>(*this, bytes);
}

}  // namespace mirevolt

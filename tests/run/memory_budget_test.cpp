#include "run/memory_budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>

namespace mirevolt {
namespace {

constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();

struct RuleCase {
    const char* name;
    std::uint64_t limit, held, bytes;
    bool first;
    bool allowed;
};

TEST(MemoryBudget, Rule) {
    const RuleCase cases[] = {
        {"fits beside what is held", 100, 40, 60, false, true},
        {"one byte past the limit", 100, 40, 61, false, false},
        {"larger than the limit, not first", 100, 0, 101, false, false},
        {"larger than the limit, first", 100, 0, 101, true, true},
        {"first beside others past the limit", 100, 90, 50, true, true},
        {"nothing more while over the limit", 100, 150, 0, false, false},
        {"nothing more at the limit", 100, 100, 0, false, true},
        {"no wrap-around on a huge charge", 100, 50, kHuge, false, false},
        {"no wrap-around on a huge holding", kHuge, kHuge, 1, false, false},
        {"a zero limit lets only the first through", 0, 0, 1, false, false},
    };
    for (const RuleCase& c : cases)
        EXPECT_EQ(MemoryBudget::allows(c.limit, c.held, c.bytes, c.first), c.allowed) << c.name;
}

// try_hold keeps nothing it refused; release never takes more than is held.
TEST(MemoryBudget, HoldsAndReleases) {
    MemoryBudget budget(100);
    EXPECT_TRUE(budget.try_hold(70, false));
    EXPECT_FALSE(budget.try_hold(31, false));
    EXPECT_EQ(budget.held(), 70u);
    EXPECT_TRUE(budget.try_hold(200, true));
    EXPECT_EQ(budget.held(), 270u);
    budget.release(1000);
    EXPECT_EQ(budget.held(), 0u);
}

// A take waits while others hold the room it needs, and goes on once they let it go; a take
// larger than the limit goes on alone.
TEST(MemoryBudget, TakeWaitsForRoom) {
    MemoryBudget budget(100);
    auto first = budget.take(80);
    std::atomic<bool> taken = false;
    std::thread waiter([&] {
        const auto second = budget.take(300);
        taken = true;
        EXPECT_EQ(budget.held(), 300u);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(taken);
    first.reset();
    waiter.join();
    EXPECT_TRUE(taken);
    EXPECT_EQ(budget.held(), 0u);
}

}  // namespace
}  // namespace mirevolt

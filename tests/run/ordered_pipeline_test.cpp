#include "run/ordered_pipeline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace mirevolt {
namespace {

struct Limits {
    unsigned workers;
    std::uint64_t budget;
    std::size_t maxInFlight;
};

class OrderedPipeline : public ::testing::TestWithParam<Limits> {
  protected:
    PipelineLimits limits() const {
        return {GetParam().workers, GetParam().budget, GetParam().maxInFlight};
    }
};

// Later items finish first; commits still come in index order, each with its own result.
TEST_P(OrderedPipeline, CommitsInOrderWhateverOrderWorkFinishes) {
    constexpr std::size_t count = 200;
    std::vector<std::size_t> committed;
    run_in_order(
        count, limits(), [](std::size_t i) { return std::uint64_t{i % 7 + 1}; },
        [](std::size_t i) {
            if (i % 5 == 0) std::this_thread::yield();
            return std::to_string(i * 3);
        },
        [&](std::size_t i, std::string result) {
            EXPECT_EQ(result, std::to_string(i * 3));
            committed.push_back(i);
            return true;
        });
    ASSERT_EQ(committed.size(), count);
    for (std::size_t i = 0; i < count; ++i)
        EXPECT_EQ(committed[i], i);
}

// The bytes in flight stay within the budget, except for a single item larger than it.
TEST_P(OrderedPipeline, BytesInFlightStayWithinTheBudget) {
    std::atomic<std::uint64_t> inFlight{0};
    std::atomic<std::uint64_t> peak{0};
    const auto costOf = [](std::size_t i) { return std::uint64_t{i == 10 ? 1000u : 10u}; };
    run_in_order(
        40, limits(), costOf,
        [&](std::size_t i) {
            const std::uint64_t now = inFlight += costOf(i);
            std::uint64_t seen = peak;
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            return i;
        },
        [&](std::size_t i, std::size_t) {
            inFlight -= costOf(i);
            return true;
        });
    EXPECT_LE(peak.load(), std::max<std::uint64_t>(GetParam().budget, 1000));
}

TEST_P(OrderedPipeline, CommitThatStopsEndsTheRun) {
    std::vector<std::size_t> committed;
    run_in_order(
        100, limits(), [](std::size_t) { return std::uint64_t{1}; },
        [](std::size_t i) { return i; },
        [&](std::size_t i, std::size_t) {
            committed.push_back(i);
            return i < 41;
        });
    EXPECT_EQ(committed.size(), 42u);
    EXPECT_EQ(committed.back(), 41u);
}

TEST_P(OrderedPipeline, TransformThatThrowsThrowsAtItsTurnToCommit) {
    std::vector<std::size_t> committed;
    EXPECT_THROW(run_in_order(
                     30, limits(), [](std::size_t) { return std::uint64_t{1}; },
                     [](std::size_t i) {
                         if (i == 17) throw std::runtime_error("item 17");
                         return i;
                     },
                     [&](std::size_t i, std::size_t) {
                         committed.push_back(i);
                         return true;
                     }),
                 std::runtime_error);
    EXPECT_EQ(committed.size(), 17u);
}

TEST_P(OrderedPipeline, NoItemsNoCalls) {
    bool called = false;
    run_in_order(
        0, limits(), [](std::size_t) { return std::uint64_t{1}; },
        [&](std::size_t i) {
            called = true;
            return i;
        },
        [&](std::size_t, std::size_t) {
            called = true;
            return true;
        });
    EXPECT_FALSE(called);
}

INSTANTIATE_TEST_SUITE_P(Limits, OrderedPipeline,
                         ::testing::Values(Limits{1, 0, 64}, Limits{2, 50, 64}, Limits{4, 35, 3},
                                           Limits{8, 1 << 20, 64}),
                         [](const auto& info) {
                             return "workers" + std::to_string(info.param.workers) + "_budget" +
                                    std::to_string(info.param.budget) + "_window" +
                                    std::to_string(info.param.maxInFlight);
                         });

}  // namespace
}  // namespace mirevolt

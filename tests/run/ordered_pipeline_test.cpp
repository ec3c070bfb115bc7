#include "run/ordered_pipeline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "run/thread_pool.hpp"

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

// Bytes charged while items run count too: none is handed out while they fill the budget, and
// an item that charges past it waits until it is the oldest, which alone may pass the budget.
TEST_P(OrderedPipeline, ChargedBytesStayWithinTheBudget) {
    std::mutex mutex;
    std::uint64_t inFlight = 0;
    std::uint64_t peak = 0;
    std::vector<std::uint64_t> charged(60, 0);
    const auto chargeOf = [](std::size_t i) { return std::uint64_t{i % 9 == 4 ? 400u : 7u}; };
    run_in_order(
        charged.size(), limits(), [](std::size_t) { return std::uint64_t{1}; },
        [&](std::size_t i, ItemWork& work) {
            work.charge(chargeOf(i));
            std::lock_guard lock(mutex);
            inFlight += chargeOf(i) + 1;
            peak = std::max(peak, inFlight);
            return i;
        },
        [&](std::size_t i, std::size_t) {
            std::lock_guard lock(mutex);
            inFlight -= chargeOf(i) + 1;
            return true;
        });
    // What passed within the budget, and the oldest item on top of it.
    EXPECT_LE(peak, GetParam().budget + 401);
}

// An item that runs out of memory beside others runs again alone, and only then may it report
// the failure: the results are those of a run on one thread.
TEST_P(OrderedPipeline, ItemOutOfMemoryBesideOthersRunsAgainAlone) {
    std::atomic<int> aloneRuns{0};
    std::vector<std::string> committed;
    run_in_order(
        30, limits(), [](std::size_t) { return std::uint64_t{1}; },
        [&](std::size_t i, ItemWork& work) -> std::string {
            if (i % 10 != 3) return std::to_string(i);
            if (!work.alone()) throw std::bad_alloc();
            ++aloneRuns;
            return "alone " + std::to_string(i);
        },
        [&](std::size_t, std::string result) {
            committed.push_back(std::move(result));
            return true;
        });
    ASSERT_EQ(committed.size(), 30u);
    for (std::size_t i = 0; i < committed.size(); ++i)
        EXPECT_EQ(committed[i], (i % 10 == 3 ? "alone " : "") + std::to_string(i));
    EXPECT_EQ(aloneRuns.load(), 3);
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

// Items that run ordered runs and parallel_for of their own on the same pool all finish, with
// their results, however many threads are busy with the items around them.
TEST_P(OrderedPipeline, RunsInsideItemsFinish) {
    std::vector<std::size_t> sums;
    run_in_order(
        40, limits(), [](std::size_t) { return std::uint64_t{1}; },
        [&](std::size_t) {
            std::atomic<std::size_t> sum{0};
            run_in_order(
                10, limits(), [](std::size_t) { return std::uint64_t{0}; },
                [&](std::size_t j) {
                    run_in_parallel(5, [&](std::size_t k) { sum += j + k; });
                    return j;
                },
                [](std::size_t, std::size_t) { return true; });
            return sum.load();
        },
        [&](std::size_t, std::size_t sum) {
            sums.push_back(sum);
            return true;
        });
    EXPECT_EQ(sums, std::vector<std::size_t>(40, 5 * 45 + 10 * 10));
}

// parallel_for on pools of no thread and of two: every index once, and after a throw the
// tasks not started are skipped and the exception comes back to the caller.
TEST(ThreadPool, ParallelForRunsEachIndexOnceAndPassesOnAThrow) {
    for (const unsigned threads : {0u, 2u}) {
        SCOPED_TRACE(threads);
        ThreadPool pool(threads);
        std::vector<std::atomic<int>> runs(100);
        pool.parallel_for(runs.size(), [&](std::size_t i) { ++runs[i]; });
        for (const auto& count : runs)
            EXPECT_EQ(count.load(), 1);
        std::atomic<std::size_t> after{0};
        EXPECT_THROW(pool.parallel_for(1000,
                                       [&](std::size_t i) {
                                           if (i == 0) throw std::runtime_error("first");
                                           ++after;
                                       }),
                     std::runtime_error);
        // On the calling thread alone, nothing runs after the throw.
        if (threads == 0) {
            EXPECT_EQ(after.load(), 0u);
        }
    }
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

// Runs a command's entries in order in, in parallel in the middle, in order out: `transform`
// works on the run's thread pool and must not touch anything visible; `commit` runs on the calling
// thread, strictly in index order, and is the only step that writes files or prints. So a run
// on many threads does what a run on one does, under a memory limit too: bytes are charged to
// a budget as they become known, and an item that runs out of memory beside others runs again
// alone.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "run/memory_budget.hpp"
#include "run/thread_pool.hpp"

namespace mirevolt {

struct PipelineLimits {
    // 1 or fewer transforms every item on the calling thread; more, on the run's thread pool.
    unsigned workers = 1;
    // Bytes that items in flight (transforming, or done and waiting for their commit) may hold
    // together, as charged. No item is handed out while they hold the budget, and an item that
    // charges past it waits until it is the oldest in flight: an item larger than the budget
    // still runs, alone.
    std::uint64_t byteBudget = 0;
    // Items in flight at most, whatever their size.
    std::size_t maxInFlight = 64;
};

// What a transform knows of the run it is part of.
class ItemWork {
  public:
    virtual ~ItemWork() = default;
    // Charges bytes that the item is about to hold (a file's size, a payload's size) as soon as
    // they are known; may wait until the budget has room for them. They stay charged until
    // the item's commit.
    virtual void charge(std::uint64_t bytes) = 0;
    // Whether nothing else is in flight. A transform that runs out of memory while others are
    // in flight lets std::bad_alloc escape: the item is run again alone before its failure is
    // reported, so that what is reported doesn't depend on the number of threads.
    virtual bool alone() const = 0;
};

namespace pipeline_detail {

// The work of an item that runs with nothing else in flight: charges cost nothing.
class AloneWork final : public ItemWork {
  public:
    void charge(std::uint64_t) override {}
    bool alone() const override { return true; }
};

template <typename Transform>
auto run_transform(Transform& transform, std::size_t index, ItemWork& work) {
    if constexpr (std::is_invocable_v<Transform&, std::size_t, ItemWork&>)
        return transform(index, work);
    else
        return transform(index);
}

template <typename Result>
struct Slot {
    std::uint64_t cost = 0;
    std::shared_ptr<PoolTask> task;  // the item's transform, handed to the pool
    std::optional<Result> result;
    std::exception_ptr failure;
};

inline bool is_out_of_memory(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return true;
    } catch (...) {
        return false;
    }
}

template <typename Result>
class SharedWork;

template <typename Result>
class Runner {
  public:
    Runner(std::size_t count, const PipelineLimits& limits, ThreadPool& pool)
        : count_(count), limits_(limits), pool_(pool), budget_(limits.byteBudget) {}

    // Adds to the item's charge; waits while the items in flight hold more than the budget,
    // unless the item is the oldest in flight, which always goes on.
    void charge(std::size_t index, std::uint64_t bytes) {
        std::unique_lock lock(mutex_);
        slot_of(index).cost += bytes;
        budget_.hold(bytes);
        budgetFreed_.wait(
            lock, [&] { return stopping_ || draining_ || budget_.allows(0, index == committed_); });
    }

    // Hands items to the pool while the budget allows; at least one item is in flight
    // afterwards.
    template <typename Cost, typename Transform>
    void dispatch(Cost& cost, Transform& transform) {
        std::vector<std::shared_ptr<PoolTask>> handed;
        {
            const std::lock_guard lock(mutex_);
            while (next_ < count_ && next_ - committed_ < limits_.maxInFlight) {
                const std::uint64_t bytes = cost(next_);
                if (!budget_.try_hold(bytes, next_ == committed_)) break;
                const std::size_t index = next_++;
                auto task =
                    std::make_shared<PoolTask>([this, &transform, index, generation = generation_] {
                        run_item(transform, index, generation);
                    });
                slots_.push_back(Slot<Result>{bytes, task, std::nullopt, nullptr});
                handed.push_back(std::move(task));
                ++outstanding_;
            }
        }
        for (std::shared_ptr<PoolTask>& task : handed)
            pool_.post(std::move(task));
    }

    // Waits for the oldest item in flight and takes its result, transforming it here when no
    // thread of the pool has taken it yet; rethrows what its transform threw. An item that ran
    // out of memory beside others is run again alone, here: the items behind it are dropped
    // (those running are waited for) and handed out again afterwards.
    template <typename Transform>
    Result wait_oldest(Transform& transform) {
        std::unique_lock lock(mutex_);
        for (;;) {
            const Slot<Result>& slot = slots_.front();
            if (slot.result.has_value() || slot.failure != nullptr) break;
            const std::shared_ptr<PoolTask> task = slot.task;
            if (task->claim()) {
                lock.unlock();
                task->run();
                lock.lock();
                continue;
            }
            resultReady_.wait(lock);
        }
        if (slots_.front().failure && is_out_of_memory(slots_.front().failure)) {
            drop_items_in_flight(lock);
            lock.unlock();
            AloneWork alone;
            std::optional<Result> result;
            try {
                result.emplace(run_transform(transform, committed_, alone));
            } catch (...) {
                retire_oldest();
                throw;
            }
            retire_oldest();
            return std::move(*result);
        }
        Slot<Result> slot = std::move(slots_.front());
        lock.unlock();
        retire_oldest();
        if (slot.failure) std::rethrow_exception(slot.failure);
        return std::move(*slot.result);
    }

    // Ends the run: items not started are dropped, and those running are waited for, so
    // that no task of the pool touches the runner afterwards.
    void stop() {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        drop_tasks_not_started();
        budgetFreed_.notify_all();
        resultReady_.wait(lock, [&] { return outstanding_ == 0; });
    }

    std::size_t committed() const { return committed_; }

  private:
    friend class SharedWork<Result>;

    template <typename Transform>
    void run_item(Transform& transform, std::size_t index, std::uint64_t generation);

    void finish_item(std::size_t index, std::optional<Result> result, std::exception_ptr failure) {
        const std::lock_guard lock(mutex_);
        Slot<Result>& slot = slot_of(index);
        slot.result = std::move(result);
        slot.failure = failure;
        --outstanding_;
        // The committer waits for the oldest item in flight, or for all to finish (a retry or
        // the end): a later item's result would only wake it to sleep again.
        if (index == committed_ || draining_ || stopping_) resultReady_.notify_all();
    }

    // Claims the tasks that no thread has taken, so that they never run. Under the lock.
    void drop_tasks_not_started() {
        for (Slot<Result>& slot : slots_)
            if (slot.task && slot.task->claim()) --outstanding_;
    }

    // Drops every item in flight and waits for those running to end; the oldest is then run
    // again alone and the others are handed out again behind it.
    void drop_items_in_flight(std::unique_lock<std::mutex>& lock) {
        ++generation_;
        drop_tasks_not_started();
        // Items waiting for budget go on: their results are dropped.
        draining_ = true;
        budgetFreed_.notify_all();
        resultReady_.wait(lock, [&] { return outstanding_ == 0; });
        draining_ = false;
        slots_.resize(1);
        slots_.front() = Slot<Result>{};
        next_ = committed_ + 1;
        budget_.release(budget_.held());
    }

    // Frees the oldest item's charge: the next one becomes the oldest.
    void retire_oldest() {
        std::lock_guard lock(mutex_);
        budget_.release(slots_.front().cost);
        slots_.pop_front();
        ++committed_;
        budgetFreed_.notify_all();
    }

    Slot<Result>& slot_of(std::size_t index) { return slots_[index - committed_]; }

    const std::size_t count_;
    const PipelineLimits limits_;
    ThreadPool& pool_;
    std::mutex mutex_;
    std::condition_variable resultReady_;
    std::condition_variable budgetFreed_;
    std::deque<Slot<Result>> slots_;  // items committed_ to next_ - 1
    std::size_t next_ = 0;
    std::size_t committed_ = 0;
    // Tasks handed to the pool that have neither ended nor been dropped.
    std::size_t outstanding_ = 0;
    // Counts the drops of the items in flight: a task of an earlier one does nothing.
    std::uint64_t generation_ = 0;
    // What the items in flight hold, as charged.
    MemoryBudget budget_;
    bool stopping_ = false;
    bool draining_ = false;
};

// The work of an item on the pool: charges go to the runner.
template <typename Result>
class SharedWork final : public ItemWork {
  public:
    SharedWork(Runner<Result>& runner, std::size_t index) : runner_(runner), index_(index) {}
    void charge(std::uint64_t bytes) override { runner_.charge(index_, bytes); }
    bool alone() const override { return false; }

  private:
    Runner<Result>& runner_;
    std::size_t index_;
};

template <typename Result>
template <typename Transform>
void Runner<Result>::run_item(Transform& transform, std::size_t index, std::uint64_t generation) {
    {
        const std::lock_guard lock(mutex_);
        if (stopping_ || generation != generation_) {
            --outstanding_;
            resultReady_.notify_all();
            return;
        }
    }
    std::optional<Result> result;
    std::exception_ptr failure;
    try {
        SharedWork<Result> work(*this, index);
        result.emplace(run_transform(transform, index, work));
    } catch (...) {
        failure = std::current_exception();
    }
    finish_item(index, std::move(result), failure);
}

template <typename Transform, typename Commit>
void run_alone(std::size_t count, Transform& transform, Commit& commit) {
    AloneWork alone;
    for (std::size_t i = 0; i < count; ++i)
        if (!commit(i, run_transform(transform, i, alone))) return;
}

}  // namespace pipeline_detail

// Calls transform(i) (or transform(i, ItemWork&), to charge bytes as they become known) for
// every i below `count` and commit(i, result) in order of i. `cost(i)` is what item i is
// charged when it is handed out (bytes known before it starts). `commit` gives false to end
// the run: later items are not committed (their transforms may already have run). An
// exception from a transform is thrown again from this call, at that item's turn to commit;
// std::bad_alloc from an item that was not alone first gets the item run again alone.
template <typename Transform, typename Commit, typename Cost>
void run_in_order(std::size_t count, const PipelineLimits& limits, Cost cost, Transform transform,
                  Commit commit) {
    using Result = decltype(pipeline_detail::run_transform(transform, std::size_t{0},
                                                           std::declval<ItemWork&>()));
    if (limits.workers <= 1 || count <= 1)
        return pipeline_detail::run_alone(count, transform, commit);
    ThreadPool& pool = run_pool();
    if (pool.threads() == 0) return pipeline_detail::run_alone(count, transform, commit);
    pipeline_detail::Runner<Result> runner(count, limits, pool);
    // stop() on the way out, however the run ends: no task of the pool outlives `runner`.
    struct Stopper {
        pipeline_detail::Runner<Result>& runner;
        ~Stopper() { runner.stop(); }
    } stopper{runner};
    while (runner.committed() < count) {
        runner.dispatch(cost, transform);
        const std::size_t index = runner.committed();
        if (!commit(index, runner.wait_oldest(transform))) return;
    }
}

}  // namespace mirevolt

// Runs a command's entries in order in, in parallel in the middle, in order out: `transform`
// works on worker threads and must not touch anything visible; `commit` runs on the calling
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
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace mirevolt {

struct PipelineLimits {
    // Threads that transform items; 1 or fewer runs everything on the calling thread.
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
    bool running = false;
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
class Runner {
  public:
    Runner(std::size_t count, const PipelineLimits& limits) : count_(count), limits_(limits) {}

    // Hands out the next item to transform, or nothing once the run is over.
    std::optional<std::size_t> take_task() {
        std::unique_lock lock(mutex_);
        workAvailable_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return std::nullopt;
        const std::size_t index = tasks_.front();
        tasks_.pop_front();
        slot_of(index).running = true;
        ++running_;
        return index;
    }

    void finish_task(std::size_t index, std::optional<Result> result, std::exception_ptr failure) {
        std::lock_guard lock(mutex_);
        Slot<Result>& slot = slot_of(index);
        slot.result = std::move(result);
        slot.failure = failure;
        slot.running = false;
        --running_;
        // The committer waits for the oldest item in flight, or for all to finish (a retry):
        // a later item's result would only wake it to sleep again.
        if (index == committed_ || draining_) resultReady_.notify_one();
    }

    // Adds to the item's charge; waits while the items in flight hold more than the budget,
    // unless the item is the oldest in flight, which always goes on.
    void charge(std::size_t index, std::uint64_t bytes) {
        std::unique_lock lock(mutex_);
        slot_of(index).cost += bytes;
        inFlightBytes_ += bytes;
        budgetFreed_.wait(lock, [&] {
            return stopping_ || draining_ || index == committed_ ||
                   inFlightBytes_ <= limits_.byteBudget;
        });
    }

    // Queues items while the budget allows; at least one item is in flight afterwards.
    template <typename Cost>
    void dispatch(Cost& cost) {
        std::lock_guard lock(mutex_);
        const std::size_t queued = tasks_.size();
        while (next_ < count_ && next_ - committed_ < limits_.maxInFlight) {
            const std::uint64_t bytes = cost(next_);
            const bool alone = next_ == committed_;
            if (!alone && inFlightBytes_ + bytes > limits_.byteBudget) break;
            slots_.push_back(Slot<Result>{bytes, false, std::nullopt, nullptr});
            tasks_.push_back(next_++);
            inFlightBytes_ += bytes;
        }
        if (tasks_.size() > queued) workAvailable_.notify_all();
    }

    // Waits for the oldest item in flight and takes its result; rethrows what its transform
    // threw. An item that ran out of memory beside others is run again alone, here: the items
    // behind it are dropped (those running are waited for) and handed out again afterwards.
    template <typename Transform>
    Result wait_oldest(Transform& transform) {
        std::unique_lock lock(mutex_);
        resultReady_.wait(lock, [&] {
            const Slot<Result>& slot = slots_.front();
            return slot.result.has_value() || slot.failure != nullptr;
        });
        if (slots_.front().failure && is_out_of_memory(slots_.front().failure)) {
            // Items waiting for budget go on: their results are dropped.
            tasks_.clear();
            draining_ = true;
            budgetFreed_.notify_all();
            resultReady_.wait(lock, [&] { return running_ == 0; });
            draining_ = false;
            slots_.resize(1);
            slots_.front() = Slot<Result>{};
            next_ = committed_ + 1;
            inFlightBytes_ = 0;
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

    void stop() {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        tasks_.clear();
        workAvailable_.notify_all();
        budgetFreed_.notify_all();
    }

    std::size_t committed() const { return committed_; }

  private:
    // Frees the oldest item's charge: the next one becomes the oldest.
    void retire_oldest() {
        std::lock_guard lock(mutex_);
        inFlightBytes_ -= std::min(inFlightBytes_, slots_.front().cost);
        slots_.pop_front();
        ++committed_;
        budgetFreed_.notify_all();
    }

    Slot<Result>& slot_of(std::size_t index) { return slots_[index - committed_]; }

    const std::size_t count_;
    const PipelineLimits limits_;
    std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable resultReady_;
    std::condition_variable budgetFreed_;
    std::deque<std::size_t> tasks_;
    std::deque<Slot<Result>> slots_;  // items committed_ to next_ - 1
    std::size_t next_ = 0;
    std::size_t committed_ = 0;
    std::size_t running_ = 0;
    std::uint64_t inFlightBytes_ = 0;
    bool stopping_ = false;
    bool draining_ = false;
};

// The work of an item on a worker thread: charges go to the runner.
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

template <typename Result, typename Transform>
void work(Runner<Result>& runner, Transform& transform) {
    while (const auto index = runner.take_task()) {
        std::optional<Result> result;
        std::exception_ptr failure;
        try {
            SharedWork<Result> work(runner, *index);
            result.emplace(run_transform(transform, *index, work));
        } catch (...) {
            failure = std::current_exception();
        }
        runner.finish_task(*index, std::move(result), failure);
    }
}

// Starts up to `wanted` threads; fewer when the system won't give more.
template <typename Result, typename Transform>
std::vector<std::thread> start_workers(Runner<Result>& runner, Transform& transform,
                                       unsigned wanted) {
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < wanted; ++i) {
        try {
            threads.emplace_back([&runner, &transform] { work(runner, transform); });
        } catch (const std::exception&) {
            break;
        }
    }
    return threads;
}

struct Joiner {
    std::vector<std::thread>& threads;
    ~Joiner() {
        for (std::thread& thread : threads)
            thread.join();
    }
};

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
    pipeline_detail::Runner<Result> runner(count, limits);
    auto threads = pipeline_detail::start_workers(
        runner, transform, static_cast<unsigned>(std::min<std::size_t>(limits.workers, count)));
    if (threads.empty()) return pipeline_detail::run_alone(count, transform, commit);
    // Declared after `runner` so that the threads are joined before it goes away; stop()
    // first, so that an exception from a commit doesn't leave workers waiting for tasks.
    pipeline_detail::Joiner joiner{threads};
    struct Stopper {
        pipeline_detail::Runner<Result>& runner;
        ~Stopper() { runner.stop(); }
    } stopper{runner};
    while (runner.committed() < count) {
        runner.dispatch(cost);
        const std::size_t index = runner.committed();
        if (!commit(index, runner.wait_oldest(transform))) return;
    }
}

}  // namespace mirevolt

// Runs a command's entries in order in, in parallel in the middle, in order out: `transform`
// works on worker threads and must not touch anything visible; `commit` runs on the calling
// thread, strictly in index order, and is the only step that writes files or prints. So a run
// on many threads does what a run on one does.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace mirevolt {

struct PipelineLimits {
    // Threads that transform items; 1 or fewer runs everything on the calling thread.
    unsigned workers = 1;
    // Bytes that items in flight (transforming, or done and waiting for their commit) may hold
    // together, by their own estimate. An item larger than the budget still runs, alone.
    std::uint64_t byteBudget = 0;
    // Items in flight at most, whatever their size.
    std::size_t maxInFlight = 64;
};

namespace pipeline_detail {

template <typename Result>
struct Slot {
    std::uint64_t cost = 0;
    std::optional<Result> result;
    std::exception_ptr failure;
};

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
        return index;
    }

    void finish_task(std::size_t index, std::optional<Result> result, std::exception_ptr failure) {
        std::lock_guard lock(mutex_);
        Slot<Result>& slot = slot_of(index);
        slot.result = std::move(result);
        slot.failure = failure;
        // The committer waits only for the oldest item in flight.
        if (index == committed_) resultReady_.notify_one();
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
            slots_.push_back(Slot<Result>{bytes, std::nullopt, nullptr});
            tasks_.push_back(next_++);
            inFlightBytes_ += bytes;
        }
        if (tasks_.size() > queued) workAvailable_.notify_all();
    }

    // Waits for the oldest item in flight and takes its result; rethrows what its transform threw.
    Result wait_oldest() {
        std::unique_lock lock(mutex_);
        resultReady_.wait(lock, [&] {
            const Slot<Result>& slot = slots_.front();
            return slot.result.has_value() || slot.failure != nullptr;
        });
        Slot<Result> slot = std::move(slots_.front());
        slots_.pop_front();
        inFlightBytes_ -= slot.cost;
        ++committed_;
        if (slot.failure) std::rethrow_exception(slot.failure);
        return std::move(*slot.result);
    }

    void stop() {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        tasks_.clear();
        workAvailable_.notify_all();
    }

    std::size_t committed() const { return committed_; }

  private:
    Slot<Result>& slot_of(std::size_t index) { return slots_[index - committed_]; }

    const std::size_t count_;
    const PipelineLimits limits_;
    std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable resultReady_;
    std::deque<std::size_t> tasks_;
    std::deque<Slot<Result>> slots_;  // items committed_ to next_ - 1
    std::size_t next_ = 0;
    std::size_t committed_ = 0;
    std::uint64_t inFlightBytes_ = 0;
    bool stopping_ = false;
};

template <typename Result, typename Transform>
void work(Runner<Result>& runner, Transform& transform) {
    while (const auto index = runner.take_task()) {
        std::optional<Result> result;
        std::exception_ptr failure;
        try {
            result.emplace(transform(*index));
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

}  // namespace pipeline_detail

// Calls transform(i) for every i below `count` and commit(i, result) in order of i. `cost(i)`
// is item i's estimate of the bytes it holds in flight. `commit` gives false to end the run:
// later items are not committed (their transforms may already have run). An exception from a
// transform is thrown again from this call, at that item's turn to commit.
template <typename Transform, typename Commit, typename Cost>
void run_in_order(std::size_t count, const PipelineLimits& limits, Cost cost, Transform transform,
                  Commit commit) {
    using Result = decltype(transform(std::size_t{0}));
    if (limits.workers <= 1 || count <= 1) {
        for (std::size_t i = 0; i < count; ++i)
            if (!commit(i, transform(i))) return;
        return;
    }
    pipeline_detail::Runner<Result> runner(count, limits);
    auto threads = pipeline_detail::start_workers(
        runner, transform, static_cast<unsigned>(std::min<std::size_t>(limits.workers, count)));
    if (threads.empty()) {
        for (std::size_t i = 0; i < count; ++i)
            if (!commit(i, transform(i))) return;
        return;
    }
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
        if (!commit(index, runner.wait_oldest())) return;
    }
}

}  // namespace mirevolt

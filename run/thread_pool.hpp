// The threads a run works on: started once, on first use, as many as the processors the
// process may run on, and shared by everything that runs in parallel (the entries of
// run_in_order, the blocks of one texture inside them, the page's search). A thread that waits
// for work it handed out does that work itself when no other thread has taken it, so that work
// handed out from inside other work never waits for a free thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace mirevolt {

// One piece of work handed to the pool. Whoever claims it first runs it: a pool thread, or the
// one that handed it out and now needs it done; a task claimed to drop it is never run.
class PoolTask {
  public:
    explicit PoolTask(std::function<void()> work) : work_(std::move(work)) {}
    // True for the first caller only.
    bool claim() { return !claimed_.exchange(true); }
    // Runs the work; called once, by whoever claimed the task. The work must not throw.
    void run() { work_(); }

  private:
    std::function<void()> work_;
    std::atomic<bool> claimed_{false};
};

class ThreadPool {
  public:
    // Starts up to `threads` threads; fewer when the system won't give more.
    explicit ThreadPool(unsigned threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    std::size_t threads() const { return threads_.size(); }

    // Queues a task behind the others, or before them (`first`: work that another task waits
    // for).
    void post(std::shared_ptr<PoolTask> task, bool first = false);

    // Calls task(i) for every i below `count` and returns when all are done: on the calling
    // thread and on the pool's free threads, in index order of their start. After a task throws,
    // the tasks not started are skipped and the first exception is thrown again here.
    void parallel_for(std::size_t count, const std::function<void(std::size_t)>& task);

  private:
    void work();

    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::shared_ptr<PoolTask>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The run's pool: started on first use with as many threads as the processors the process may
// run on, and kept until the process ends.
ThreadPool& run_pool();

// parallel_for on the run's pool, in the form codec/ takes (ParallelFor).
void run_in_parallel(std::size_t count, const std::function<void(std::size_t)>& task);

}  // namespace mirevolt

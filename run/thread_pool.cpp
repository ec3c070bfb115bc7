/*
 * Spreads indexed tasks over the calling thread and a set of workers fed from one locked queue.
 * parallel_for puts helper tasks at the front of that queue, works through the same batch itself
 * and then waits until its indices are counted as done. An atomic counter hands out the indices,
 * while the batch's mutex guards the done count and the first exception.
 */
#include "run/thread_pool.hpp"

#include <exception>

#include "platform/platform.hpp"

namespace mirevolt {
namespace {

// The indices of one parallel_for, taken in order by the caller and the pool's threads.
struct Batch {
    Batch(std::size_t count, const std::function<void(std::size_t)>& task)
        : count(count), task(task) {}

    // Runs tasks until none is left to start.
    void take_tasks() {
        // Each index goes to one thread. The counter may run past `count`: with 3 tasks and two
        // threads it ends at 5.
        for (std::size_t i = next++; i < count; i = next++) {
            // After a failure the remaining indices are still taken and counted, only not run;
            // otherwise `done` would never reach `count` and wait() would hang.
            if (!failed) {
                try {
                    task(i);
                } catch (...) {
                    const std::lock_guard lock(mutex);
                    if (!failure) failure = std::current_exception();
                    failed = true;
                }
            }
            const std::lock_guard lock(mutex);
            if (++done == count) finished.notify_all();
        }
    }

    void wait() {
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return done == count; });
    }

    const std::size_t count;
    // Called only for an index below `count`, each before the caller's wait() returns.
    const std::function<void(std::size_t)>& task;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t done = 0;
    std::exception_ptr failure;
};

}  // namespace

ThreadPool::ThreadPool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::exception&) {
            // The pool keeps the threads it got. Even with none, parallel_for finishes, because
            // the caller takes the indices itself.
            break;
        }
    }
}

ThreadPool::~ThreadPool() {
    {
        // Set under the mutex, so a worker can't test the condition, miss the notification and
        // then sleep for good.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    posted_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

void ThreadPool::post(std::shared_ptr<PoolTask> task, bool first) {
    {
        const std::lock_guard lock(mutex_);
        if (first)
            tasks_.push_front(std::move(task));
        else
            tasks_.push_back(std::move(task));
    }
    posted_.notify_one();
}

void ThreadPool::work() {
    for (;;) {
        std::shared_ptr<PoolTask> task;
        {
            std::unique_lock lock(mutex_);
            posted_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
            // Reached with an empty queue only when stopping, so tasks already queued are still
            // taken before the thread ends.
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        if (task->claim()) task->run();
    }
}

void ThreadPool::parallel_for(std::size_t count, const std::function<void(std::size_t)>& task) {
    if (count == 0) return;
    // Shared, because a helper may leave the queue after this call has returned. It then finds no
    // index left and never touches the `task` reference.
    const auto batch = std::make_shared<Batch>(count, task);
    // One fewer than the tasks, as the caller works too: 5 tasks on 8 threads post 4 helpers.
    const std::size_t helpers = std::min(count - 1, threads_.size());
    for (std::size_t i = 0; i < helpers; ++i)
        post(std::make_shared<PoolTask>([batch] { batch->take_tasks(); }), true);
    batch->take_tasks();
    batch->wait();
    // Needs no lock: a failure is stored before its index is counted, and wait() has seen them all
    // counted.
    if (batch->failure) std::rethrow_exception(batch->failure);
}

ThreadPool& run_pool() {
    // Never destroyed: its threads wait for work until the process ends, and no thread is
    // joined while the process exits.
    static ThreadPool* const pool = new ThreadPool(usable_cpu_count());
    return *pool;
}

void run_in_parallel(std::size_t count, const std::function<void(std::size_t)>& task) {
    run_pool().parallel_for(count, task);
}

}  // namespace mirevolt

#pragma once

// A small pool of threads for background work (mixing, text processing).
// Results go back to the main loop with runInBackground().

#include "platform/MainLoop.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace quillmere {

class WorkerPool {
public:
    // threadCount 0 means one per core, at least one.
    explicit WorkerPool(size_t threadCount = 0, std::string name = "worker");
    ~WorkerPool();  // finishes queued work, then joins
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void submit(std::function<void()> work);
    size_t threadCount() const { return threads_.size(); }

private:
    void runWorker();

    std::mutex mutex_;
    std::condition_variable available_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Runs `work` on the pool and then `done(result)` on the main loop.
template <class Work, class Done>
void runInBackground(WorkerPool& pool, MainLoop& loop, Work work, Done done) {
    using R = std::invoke_result_t<Work>;
    pool.submit([&loop, work = std::move(work), done = std::move(done)]() mutable {
        if constexpr (std::is_void_v<R>) {
            work();
            loop.post([done = std::move(done)]() mutable { done(); });
        } else {
            auto result = std::make_shared<R>(work());
            loop.post([done = std::move(done), result]() mutable { done(std::move(*result)); });
        }
    });
}

// Something that runs jobs off the main loop: a pool's submit, a serial worker,
// or (in tests) the job at once.
using Executor = std::function<void(std::function<void()>)>;

// Runs `work` through `executor` and then `done(result)` on the main loop:
// posted when the work ran on another thread, called at once when the
// executor ran it on the loop's own thread.
template <class Work, class Done>
void runThenOnLoop(const Executor& executor, MainLoop& loop, Work work, Done done) {
    using R = std::invoke_result_t<Work&>;
    executor([&loop, work = std::move(work), done = std::move(done)]() mutable {
        if constexpr (std::is_void_v<R>) {
            work();
            if (loop.isLoopThread()) return done();
            loop.post([done = std::move(done)]() mutable { done(); });
        } else {
            auto result = std::make_shared<R>(work());
            if (loop.isLoopThread()) return done(std::move(*result));
            loop.post([done = std::move(done), result]() mutable { done(std::move(*result)); });
        }
    });
}

}  // namespace quillmere

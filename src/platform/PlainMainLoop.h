#pragma once

// The main loop of headless mode: a thread that waits for posted jobs and due
// timers on a condition variable.

#include "platform/MainLoop.h"
#include "platform/TimerQueue.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quillmere {

class PlainMainLoop final : public MainLoop {
public:
    PlainMainLoop() = default;

    void post(Job job) override;
    TimerId postDelayed(Duration delay, Job job) override;
    TimerId startRepeating(Duration interval, Job job) override;
    void cancel(TimerId id) override;
    MonotonicClock::time_point now() const override;
    WallClock::time_point wallNow() const override;
    bool isLoopThread() const override;

    // Runs jobs on the calling thread until quit() is called. Returns the exit code.
    int run();
    // Makes run() return after the job in progress. Safe from any thread and
    // from signal-handling threads (not from a signal handler itself).
    void quit(int exitCode = 0);

private:
    void wake();

    detail::TimerQueue queue_;
    std::mutex mutex_;
    std::condition_variable wakeUp_;
    bool woken_ = false;
    bool quitRequested_ = false;
    int exitCode_ = 0;
    std::atomic<std::thread::id> loopThread_{};
};

}  // namespace quillmere

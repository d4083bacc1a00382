#pragma once

// The one loop that runs application state, timers and callbacks (the "main
// thread"). Everything time-dependent reads the time from here, so tests can
// run it in virtual time.
//
// Long operations never block the loop: they run elsewhere (a WorkerPool or a
// service's own thread) and post their result back with post(). Sequential
// steps are written as continuations posted to the loop.

#include <chrono>
#include <cstdint>
#include <functional>

namespace quillmere {

using MonotonicClock = std::chrono::steady_clock;
using WallClock = std::chrono::system_clock;
using Duration = std::chrono::nanoseconds;

class MainLoop {
public:
    using Job = std::function<void()>;
    using TimerId = std::uint64_t;

    virtual ~MainLoop() = default;

    // Runs `job` on the loop soon, after jobs posted before it. Safe from any thread.
    virtual void post(Job job) = 0;
    // Runs `job` once after `delay`. Safe from any thread.
    virtual TimerId postDelayed(Duration delay, Job job) = 0;
    // Runs `job` every `interval` until cancelled; the first run is one interval from now.
    virtual TimerId startRepeating(Duration interval, Job job) = 0;
    // Cancels a delayed job or a repeating timer; unknown or finished ids are ignored.
    virtual void cancel(TimerId id) = 0;

    virtual MonotonicClock::time_point now() const = 0;
    virtual WallClock::time_point wallNow() const = 0;
    // True when called on the loop's own thread.
    virtual bool isLoopThread() const = 0;
};

// Cancels its timer when destroyed: owners hold one per timer so a timer never
// outlives the object its job refers to.
class ScopedTimer {
public:
    ScopedTimer() = default;
    ScopedTimer(MainLoop& loop, MainLoop::TimerId id) : loop_(&loop), id_(id) {}
    ScopedTimer(ScopedTimer&& other) noexcept : loop_(other.loop_), id_(other.id_) { other.loop_ = nullptr; }
    ScopedTimer& operator=(ScopedTimer&& other) noexcept {
        if (this != &other) {
            reset();
            loop_ = other.loop_;
            id_ = other.id_;
            other.loop_ = nullptr;
        }
        return *this;
    }
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;
    ~ScopedTimer() { reset(); }

    void reset() {
        if (loop_ != nullptr) loop_->cancel(id_);
        loop_ = nullptr;
    }
    bool active() const { return loop_ != nullptr; }

private:
    MainLoop* loop_ = nullptr;
    MainLoop::TimerId id_ = 0;
};

}  // namespace quillmere

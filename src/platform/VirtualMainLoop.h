#pragma once

// A main loop in virtual time for tests: nothing runs until the test advances
// the clock, and advancing 30 s takes microseconds.

#include "platform/MainLoop.h"
#include "platform/TimerQueue.h"

#include <atomic>
#include <thread>

namespace quillmere {

class VirtualMainLoop final : public MainLoop {
public:
    explicit VirtualMainLoop(
        WallClock::time_point wallStart = WallClock::time_point(std::chrono::seconds(1'700'000'000)));

    void post(Job job) override;
    TimerId postDelayed(Duration delay, Job job) override;
    TimerId startRepeating(Duration interval, Job job) override;
    void cancel(TimerId id) override;
    MonotonicClock::time_point now() const override;
    WallClock::time_point wallNow() const override;
    bool isLoopThread() const override;

    // Runs every job that is due now (including jobs those jobs post for now).
    // Returns the number of jobs run.
    size_t runPending();
    // Moves time forward by `delta`, running each job at its due time in order.
    size_t advance(Duration delta);
    // Advances to the next due job, if any, and runs what is due then.
    bool runNext();
    // Runs until no job is due within `limit` of virtual time; for draining
    // chains of work without hand-counting steps.
    size_t runUntilIdle(Duration limit = std::chrono::hours(1));

private:
    detail::TimerQueue queue_;
    void setNow(MonotonicClock::time_point t);
    // Written by the test thread only; read by threads that post work.
    std::atomic<MonotonicClock::rep> nowTicks_;
    WallClock::time_point wallStart_;
    MonotonicClock::time_point monotonicStart_;
    std::thread::id owner_;
};

}  // namespace quillmere

#include "platform/VirtualMainLoop.h"

namespace quillmere {

VirtualMainLoop::VirtualMainLoop(WallClock::time_point wallStart)
    : wallStart_(wallStart),
      monotonicStart_(MonotonicClock::time_point(std::chrono::hours(1))),
      owner_(std::this_thread::get_id()) {
    nowTicks_.store(monotonicStart_.time_since_epoch().count());
}

void VirtualMainLoop::setNow(MonotonicClock::time_point t) {
    if (t > now()) nowTicks_.store(t.time_since_epoch().count());
}

void VirtualMainLoop::post(Job job) { queue_.schedule(now(), Duration::zero(), std::move(job)); }

MainLoop::TimerId VirtualMainLoop::postDelayed(Duration delay, Job job) {
    return queue_.schedule(now() + std::max(delay, Duration::zero()), Duration::zero(), std::move(job));
}

MainLoop::TimerId VirtualMainLoop::startRepeating(Duration interval, Job job) {
    if (interval <= Duration::zero()) interval = std::chrono::milliseconds(1);
    return queue_.schedule(now() + interval, interval, std::move(job));
}

void VirtualMainLoop::cancel(TimerId id) { queue_.cancel(id); }

MonotonicClock::time_point VirtualMainLoop::now() const {
    return MonotonicClock::time_point(MonotonicClock::duration(nowTicks_.load()));
}

WallClock::time_point VirtualMainLoop::wallNow() const {
    return wallStart_ + std::chrono::duration_cast<WallClock::duration>(now() - monotonicStart_);
}

bool VirtualMainLoop::isLoopThread() const { return std::this_thread::get_id() == owner_; }

size_t VirtualMainLoop::runPending() {
    size_t count = 0;
    while (auto job = queue_.takeDue(now())) {
        (*job)();
        ++count;
    }
    return count;
}

size_t VirtualMainLoop::advance(Duration delta) {
    const auto target = now() + delta;
    size_t count = runPending();
    while (auto due = queue_.nextDue()) {
        if (*due > target) break;
        setNow(*due);
        count += runPending();
    }
    setNow(target);
    return count + runPending();
}

bool VirtualMainLoop::runNext() {
    auto due = queue_.nextDue();
    if (!due) return false;
    setNow(*due);
    return runPending() > 0;
}

size_t VirtualMainLoop::runUntilIdle(Duration limit) {
    const auto deadline = now() + limit;
    size_t count = runPending();
    while (auto due = queue_.nextDue()) {
        if (*due > deadline) break;
        setNow(*due);
        count += runPending();
    }
    return count;
}

}  // namespace quillmere

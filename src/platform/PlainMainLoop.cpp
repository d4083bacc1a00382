#include "platform/PlainMainLoop.h"

namespace quillmere {

void PlainMainLoop::post(Job job) {
    queue_.schedule(now(), Duration::zero(), std::move(job));
    wake();
}

MainLoop::TimerId PlainMainLoop::postDelayed(Duration delay, Job job) {
    auto id = queue_.schedule(now() + std::max(delay, Duration::zero()), Duration::zero(), std::move(job));
    wake();
    return id;
}

MainLoop::TimerId PlainMainLoop::startRepeating(Duration interval, Job job) {
    if (interval <= Duration::zero()) interval = std::chrono::milliseconds(1);
    auto id = queue_.schedule(now() + interval, interval, std::move(job));
    wake();
    return id;
}

void PlainMainLoop::cancel(TimerId id) { queue_.cancel(id); }

MonotonicClock::time_point PlainMainLoop::now() const { return MonotonicClock::now(); }
WallClock::time_point PlainMainLoop::wallNow() const { return WallClock::now(); }
bool PlainMainLoop::isLoopThread() const { return loopThread_.load() == std::this_thread::get_id(); }

void PlainMainLoop::wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    wakeUp_.notify_one();
}

void PlainMainLoop::quit(int exitCode) {
    {
        std::lock_guard lock(mutex_);
        quitRequested_ = true;
        exitCode_ = exitCode;
        woken_ = true;
    }
    wakeUp_.notify_one();
}

int PlainMainLoop::run() {
    loopThread_.store(std::this_thread::get_id());
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (quitRequested_) break;
        }
        if (auto job = queue_.takeDue(now())) {
            (*job)();
            continue;
        }
        std::unique_lock lock(mutex_);
        if (quitRequested_) break;
        if (woken_) {
            woken_ = false;
            continue;
        }
        if (auto due = queue_.nextDue()) {
            wakeUp_.wait_until(lock, *due, [&] { return woken_; });
        } else {
            wakeUp_.wait(lock, [&] { return woken_; });
        }
        woken_ = false;
    }
    loopThread_.store(std::thread::id{});
    std::lock_guard lock(mutex_);
    quitRequested_ = false;
    return exitCode_;
}

}  // namespace quillmere

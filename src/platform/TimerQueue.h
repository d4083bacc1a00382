#pragma once

// Bookkeeping shared by the loop implementations: posted jobs and timers
// ordered by due time, then by the order they were scheduled.

#include "platform/MainLoop.h"

#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace quillmere::detail {

class TimerQueue {
public:
    using TimePoint = MonotonicClock::time_point;

    MainLoop::TimerId schedule(TimePoint due, Duration interval, MainLoop::Job job);
    void cancel(MainLoop::TimerId id);
    std::optional<TimePoint> nextDue() const;
    // Takes the earliest job due at or before `now`; a repeating timer is
    // rescheduled one interval after its due time.
    std::optional<MainLoop::Job> takeDue(TimePoint now);
    bool empty() const;

private:
    struct Entry {
        MainLoop::TimerId id;
        Duration interval;  // zero for one-shot jobs
        MainLoop::Job job;
    };
    using Key = std::pair<TimePoint, std::uint64_t>;  // due time, sequence

    mutable std::mutex mutex_;
    std::map<Key, Entry> entries_;
    std::map<MainLoop::TimerId, Key> keys_;
    std::uint64_t sequence_ = 0;
    MainLoop::TimerId nextId_ = 1;
};

}  // namespace quillmere::detail

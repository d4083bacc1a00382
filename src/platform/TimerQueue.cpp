#include "platform/TimerQueue.h"

namespace quillmere::detail {

MainLoop::TimerId TimerQueue::schedule(TimePoint due, Duration interval, MainLoop::Job job) {
    std::lock_guard lock(mutex_);
    MainLoop::TimerId id = nextId_++;
    Key key{due, sequence_++};
    entries_.emplace(key, Entry{id, interval, std::move(job)});
    keys_.emplace(id, key);
    return id;
}

void TimerQueue::cancel(MainLoop::TimerId id) {
    std::lock_guard lock(mutex_);
    auto found = keys_.find(id);
    if (found == keys_.end()) return;
    entries_.erase(found->second);
    keys_.erase(found);
}

std::optional<TimerQueue::TimePoint> TimerQueue::nextDue() const {
    std::lock_guard lock(mutex_);
    if (entries_.empty()) return std::nullopt;
    return entries_.begin()->first.first;
}

std::optional<MainLoop::Job> TimerQueue::takeDue(TimePoint now) {
    std::lock_guard lock(mutex_);
    if (entries_.empty() || entries_.begin()->first.first > now) return std::nullopt;
    auto node = entries_.extract(entries_.begin());
    Entry& entry = node.mapped();
    if (entry.interval <= Duration::zero()) {
        keys_.erase(entry.id);
        return std::move(entry.job);
    }
    // Repeating: keep a copy scheduled for the next tick.
    MainLoop::Job job = entry.job;
    Key next{node.key().first + entry.interval, sequence_++};
    keys_[entry.id] = next;
    node.key() = next;
    entries_.insert(std::move(node));
    return job;
}

bool TimerQueue::empty() const {
    std::lock_guard lock(mutex_);
    return entries_.empty();
}

}  // namespace quillmere::detail

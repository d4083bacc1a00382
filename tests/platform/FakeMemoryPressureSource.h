#pragma once

// A memory-pressure source that tests drive by hand.

#include "platform/MemoryPressureSource.h"

#include <mutex>

namespace quillmere {

class FakeMemoryPressureSource final : public MemoryPressureSource {
public:
    void start(Handler handler) override {
        std::lock_guard guard(mutex_);
        handler_ = std::move(handler);
        started_ = true;
    }

    void stop() override {
        std::lock_guard guard(mutex_);
        stopped_ = true;
    }

    // Delivers `event` on the caller's thread. Works after stop() as well, the
    // way an event already on its way would still arrive.
    void deliver(MemoryPressureEvent event) {
        Handler handler;
        {
            std::lock_guard guard(mutex_);
            handler = handler_;
        }
        if (handler) handler(event);
    }

    bool started() const {
        std::lock_guard guard(mutex_);
        return started_;
    }
    bool stopped() const {
        std::lock_guard guard(mutex_);
        return stopped_;
    }

private:
    mutable std::mutex mutex_;
    Handler handler_;
    bool started_ = false;
    bool stopped_ = false;
};

}  // namespace quillmere

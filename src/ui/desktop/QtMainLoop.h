#pragma once

// The main loop of the desktop application: the Qt event loop. Jobs and timers
// share the bookkeeping of the other loops; one precise QTimer wakes the Qt
// thread when the earliest of them is due, so every service runs unchanged
// next to the widgets.

#include "platform/MainLoop.h"
#include "platform/TimerQueue.h"

#include <QObject>
#include <QTimer>

#include <atomic>

namespace quillmere {

class QtMainLoop final : public QObject, public MainLoop {
public:
    // Create on the thread that runs the QApplication.
    QtMainLoop();
    ~QtMainLoop() override;

    void post(Job job) override;
    TimerId postDelayed(Duration delay, Job job) override;
    TimerId startRepeating(Duration interval, Job job) override;
    void cancel(TimerId id) override;
    MonotonicClock::time_point now() const override;
    WallClock::time_point wallNow() const override;
    bool isLoopThread() const override;

private:
    void wake();
    void runDueJobs();
    void armTimer();

    detail::TimerQueue queue_;
    QTimer timer_;
    std::atomic<bool> wakePending_{false};
};

}  // namespace quillmere

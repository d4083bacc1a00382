#include "ui/desktop/QtMainLoop.h"

#include <QThread>

#include <algorithm>

namespace quillmere {

namespace {
// Jobs run per turn before Qt gets to its own events again, so that a burst
// of posts never starves input and painting.
constexpr int kJobsPerTurn = 64;
}  // namespace

QtMainLoop::QtMainLoop() {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { runDueJobs(); });
}

QtMainLoop::~QtMainLoop() = default;

void QtMainLoop::post(Job job) {
    queue_.schedule(now(), Duration::zero(), std::move(job));
    wake();
}

MainLoop::TimerId QtMainLoop::postDelayed(Duration delay, Job job) {
    const auto id = queue_.schedule(now() + std::max(delay, Duration::zero()), Duration::zero(), std::move(job));
    wake();
    return id;
}

MainLoop::TimerId QtMainLoop::startRepeating(Duration interval, Job job) {
    if (interval <= Duration::zero()) interval = std::chrono::milliseconds(1);
    const auto id = queue_.schedule(now() + interval, interval, std::move(job));
    wake();
    return id;
}

void QtMainLoop::cancel(TimerId id) { queue_.cancel(id); }

MonotonicClock::time_point QtMainLoop::now() const { return MonotonicClock::now(); }
WallClock::time_point QtMainLoop::wallNow() const { return WallClock::now(); }
bool QtMainLoop::isLoopThread() const { return QThread::currentThread() == thread(); }

void QtMainLoop::wake() {
    // One queued wake-up at a time is enough: it re-arms the timer for
    // whatever is due first by then.
    if (wakePending_.exchange(true)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            wakePending_.store(false);
            armTimer();
        },
        Qt::QueuedConnection);
}

void QtMainLoop::runDueJobs() {
    for (int i = 0; i < kJobsPerTurn; ++i) {
        auto job = queue_.takeDue(now());
        if (!job) break;
        (*job)();
    }
    armTimer();
}

void QtMainLoop::armTimer() {
    const auto due = queue_.nextDue();
    if (!due) {
        timer_.stop();
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - now());
    timer_.start(static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 24 * 3600 * 1000)));
}

}  // namespace quillmere

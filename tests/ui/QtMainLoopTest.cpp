#include "ui/desktop/QtMainLoop.h"

#include "ui/QtTestEnvironment.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

// Runs the Qt loop until `done` or a generous limit (a failure, not a timing).
void runUntil(const std::function<bool()>& done) {
    QEventLoop events;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &events, [&] {
        if (done()) events.quit();
    });
    poll.start(1);
    QTimer::singleShot(10s, &events, &QEventLoop::quit);
    events.exec();
}

TEST(QtMainLoopTest, RunsPostsFromOtherThreadsOnTheQtThreadInOrder) {
    QtMainLoop loop;
    std::vector<int> order;
    bool onLoopThread = true;
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i)
            loop.post([&, i] {
                onLoopThread = onLoopThread && loop.isLoopThread();
                order.push_back(i);
            });
    });
    poster.join();
    runUntil([&] { return order.size() == 100; });
    ASSERT_EQ(order.size(), 100u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_TRUE(onLoopThread);
    EXPECT_FALSE(loop.isLoopThread() == false);
}

TEST(QtMainLoopTest, DelayedJobsRunByDueTimeAndCancelledOnesNever) {
    QtMainLoop loop;
    std::vector<std::string> order;
    loop.postDelayed(30ms, [&] { order.push_back("late"); });
    const auto cancelled = loop.postDelayed(10ms, [&] { order.push_back("cancelled"); });
    loop.postDelayed(5ms, [&] { order.push_back("early"); });
    loop.cancel(cancelled);
    const auto start = loop.now();
    runUntil([&] { return order.size() == 2; });
    EXPECT_EQ(order, (std::vector<std::string>{"early", "late"}));
    EXPECT_GE(loop.now() - start, 30ms);
}

TEST(QtMainLoopTest, RepeatingTimerRunsUntilCancelled) {
    QtMainLoop loop;
    int ticks = 0;
    MainLoop::TimerId id = 0;
    id = loop.startRepeating(2ms, [&] {
        if (++ticks == 3) loop.cancel(id);
    });
    bool later = false;
    loop.postDelayed(50ms, [&] { later = true; });
    runUntil([&] { return later; });
    EXPECT_EQ(ticks, 3);
}

}  // namespace
}  // namespace quillmere::testing

/*
 * Tests the main-loop types through their public calls. VirtualMainLoop runs posted, delayed and
 * repeating jobs as the test moves virtual time with advance, runUntilIdle or runPending, so each
 * test sets jobs up first and then checks what ran. The WorkerPool test hands work to pool threads
 * through runInBackground and gets the continuation back through the loop's queue. The
 * PlainMainLoop tests use real time and a blocking run() that ends when a job calls quit, whose
 * argument becomes run's return value.
 */
#include "platform/PlainMainLoop.h"
#include "platform/VirtualMainLoop.h"
#include "platform/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace quillmere {
namespace {

using namespace std::chrono_literals;

// Due times here are 2s, 0, 1s and 2s. Advancing 1.5s runs only a then b, and the last 0.5s runs c
// before d, because equal due times keep posting order.
TEST(VirtualMainLoop, RunsJobsInDueOrderThenPostingOrder) {
    VirtualMainLoop loop;
    std::string order;
    loop.postDelayed(2s, [&] { order += "c"; });
    loop.post([&] { order += "a"; });
    loop.postDelayed(1s, [&] { order += "b"; });
    loop.postDelayed(2s, [&] { order += "d"; });

    loop.advance(1500ms);
    EXPECT_EQ(order, "ab");
    loop.advance(500ms);
    EXPECT_EQ(order, "abcd");
}

TEST(VirtualMainLoop, JobsSeeTheirDueTimeAsNow) {
    VirtualMainLoop loop;
    const auto start = loop.now();
    std::vector<Duration> seen;
    // Firing every 250ms over 1s gives four runs, at 250, 500, 750 and 1000ms. Inside each run,
    // now() equals that run's due time, not the end of the advance.
    loop.startRepeating(250ms, [&] { seen.push_back(loop.now() - start); });
    loop.advance(1s);
    EXPECT_EQ(seen, (std::vector<Duration>{250ms, 500ms, 750ms, 1000ms}));
    EXPECT_EQ(loop.now() - start, 1s);
}

TEST(VirtualMainLoop, WallClockMovesWithVirtualTime) {
    VirtualMainLoop loop;
    const auto wallStart = loop.wallNow();
    loop.advance(30s);
    EXPECT_EQ(loop.wallNow() - wallStart, 30s);
}

TEST(VirtualMainLoop, CancelStopsRepeatingTimersEvenFromTheirOwnJob) {
    VirtualMainLoop loop;
    int ticks = 0;
    MainLoop::TimerId id = 0;
    // id is set when startRepeating returns, before advance runs any tick, so the job's
    // by-reference capture sees the real id on its third tick.
    id = loop.startRepeating(1s, [&] {
        if (++ticks == 3) loop.cancel(id);
    });
    loop.advance(10s);
    EXPECT_EQ(ticks, 3);
}

TEST(VirtualMainLoop, ScopedTimerCancelsOnDestruction) {
    VirtualMainLoop loop;
    int ticks = 0;
    {
        // Ticks at 1s and 2s run inside the scope. The timer's destructor then cancels the id, so
        // the later 5s add none.
        ScopedTimer timer(loop, loop.startRepeating(1s, [&] { ++ticks; }));
        loop.advance(2s);
    }
    loop.advance(5s);
    EXPECT_EQ(ticks, 2);
}

TEST(VirtualMainLoop, ChainedContinuationsRunWithinOneAdvance) {
    VirtualMainLoop loop;
    std::string steps;
    loop.post([&] {
        steps += "1";
        // Posted from a job that runs at time 0, this is due at 1.5s. The second advance reaches
        // it and also runs the job it posts with no delay, within the same advance.
        loop.postDelayed(1500ms, [&] {
            steps += "2";
            loop.post([&] { steps += "3"; });
        });
    });
    loop.advance(1s);
    EXPECT_EQ(steps, "1");
    loop.advance(1s);
    EXPECT_EQ(steps, "123");
}

TEST(VirtualMainLoop, RunUntilIdleStopsAtTheLimit) {
    VirtualMainLoop loop;
    int ticks = 0;
    loop.startRepeating(1s, [&] { ++ticks; });
    // The repeating timer never lets the loop go idle, so the 10s limit ends it after ticks at 1s
    // through 10s.
    loop.runUntilIdle(10s);
    EXPECT_EQ(ticks, 10);
}

TEST(WorkerPool, RunsWorkOffTheLoopAndReturnsResultsToIt) {
    VirtualMainLoop loop;
    WorkerPool pool(2);
    // Atomic because a pool thread writes it while the test thread reads it afterwards.
    std::atomic<bool> ranOffLoop{false};
    std::optional<int> result;
    bool doneOnLoopThread = false;
    runInBackground(
        pool, loop,
        [&] {
            ranOffLoop = !loop.isLoopThread();
            return 42;
        },
        [&](int value) {
            result = value;
            doneOnLoopThread = loop.isLoopThread();
        });
    // The continuation arrives through post(); spin the loop until it has.
    for (int i = 0; i < 10000 && !result; ++i) {
        loop.runPending();
        std::this_thread::yield();
    }
    EXPECT_EQ(result, 42);
    EXPECT_TRUE(ranOffLoop);
    EXPECT_TRUE(doneOnLoopThread);
}

TEST(PlainMainLoop, RunsPostedWorkFromOtherThreadsAndQuits) {
    PlainMainLoop loop;
    std::vector<int> seen;
    std::thread producer([&] {
        // Posts come from the producer thread while run() drains them on this one. Expecting 0 to
        // 99 in order requires jobs to run in posting order, and only loop jobs touch seen.
        for (int i = 0; i < 100; ++i) loop.post([&seen, i] { seen.push_back(i); });
        loop.post([&] { loop.quit(7); });
    });
    // run() blocks until the last posted job calls quit(7), then returns that code; the producer
    // is joined only afterwards.
    int exitCode = loop.run();
    producer.join();
    EXPECT_EQ(exitCode, 7);
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i);
}

TEST(PlainMainLoop, DelayedJobsRunAfterTheirDelay) {
    PlainMainLoop loop;
    const auto start = loop.now();
    Duration elapsed{};
    loop.postDelayed(20ms, [&] {
        elapsed = loop.now() - start;
        loop.quit();
    });
    loop.run();
    // This uses real time, so the job may run late but never before its 20ms delay; only a lower
    // bound is checked.
    EXPECT_GE(elapsed, 20ms);
}

}  // namespace
}  // namespace quillmere

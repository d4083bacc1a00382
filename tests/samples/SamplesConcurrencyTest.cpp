// Cross-thread behaviour of the sample buffer and the memory watch; also run
// under ThreadSanitizer.

#include "platform/LinuxMemoryPressureSource.h"
#include "platform/MemoryDiagnostics.h"
#include "samples/ThreadSafeAudioBuffer.h"

#include "platform/Log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Generous: only reached when something hangs.
constexpr auto kHangGuard = 30s;

// One thread appends counting samples while another reads and drains the way
// the chunk loop does. Every read must be a gap-free run starting where the
// last drain left the front.
TEST(ThreadSafeAudioBufferConcurrency, ReadsStayContiguousWhileAppendingAndDraining) {
    // std::jthread joins even when an assertion returns early.
    ThreadSafeAudioBuffer buffer;
    constexpr int kBlocks = 1500;
    constexpr int kBlockSize = 1024;  // 1.5 M samples, exact as floats
    std::atomic<bool> done{false};

    std::jthread appender([&] {
        std::vector<float> block(kBlockSize);
        for (int b = 0; b < kBlocks; ++b) {
            for (int i = 0; i < kBlockSize; ++i) block[i] = static_cast<float>(b * kBlockSize + i);
            buffer.append(block);
        }
        done = true;
    });

    float front = 0.0f;  // value expected at position 0
    std::int64_t lastCount = 0;
    int reads = 0;
    bool finished = false;
    while (!finished) {
        finished = done.load();  // one more pass after the appender finished
        const std::int64_t count = buffer.sampleCount();
        ASSERT_GE(count, lastCount) << "only this thread drains";
        const auto window = buffer.samples(count > 5000 ? count - 5000 : 0, count);
        ASSERT_EQ(static_cast<std::int64_t>(window.size()), std::min<std::int64_t>(count, 5000));
        if (!window.empty()) {
            const float first = front + static_cast<float>(count - static_cast<std::int64_t>(window.size()));
            for (size_t i = 0; i < window.size(); ++i) {
                ASSERT_EQ(window[i], first + static_cast<float>(i)) << "read " << reads << ", index " << i;
            }
        }
        const auto health = buffer.healthCheck(16000);
        ASSERT_GE(health.sampleCount, count);
        if (count > 20000 && reads % 3 == 0) {
            const std::int64_t keep = count - 4000;
            buffer.drain(keep);
            front += static_cast<float>(keep);
            ASSERT_EQ(buffer.samples(0, 1), std::vector<float>{front});
            lastCount = buffer.sampleCount();
        } else {
            lastCount = count;
        }
        ++reads;
    }
    appender.join();
    const auto total = static_cast<float>(kBlocks * kBlockSize);
    EXPECT_EQ(front + static_cast<float>(buffer.sampleCount()), total);
    EXPECT_EQ(buffer.samples(buffer.sampleCount() - 1, buffer.sampleCount()), std::vector<float>{total - 1});
}

// Blocks of exactly one level window, each at one amplitude: a level or health
// reading that mixed two blocks, or a count and level from different
// appends, would show a value outside the set.
TEST(ThreadSafeAudioBufferConcurrency, LevelAlwaysBelongsToOneWholeAppend) {
    ThreadSafeAudioBuffer buffer;
    constexpr float kAmplitudes[] = {0.01f, 0.02f, 0.04f, 0.08f};
    constexpr int kBlocks = 3000;
    constexpr auto kWindow = ThreadSafeAudioBuffer::kLevelWindowSize;
    std::atomic<bool> done{false};

    std::jthread appender([&] {
        std::vector<float> block(kWindow);
        for (int b = 0; b < kBlocks; ++b) {
            std::fill(block.begin(), block.end(), kAmplitudes[b % 4]);
            buffer.append(block);
        }
        done = true;
    });

    auto isOneOf = [&](float value, float scale) {
        for (float amplitude : kAmplitudes) {
            if (std::fabs(value - amplitude * scale) < 1e-5f) return true;
        }
        return false;
    };
    while (!done.load()) {
        const float level = buffer.currentLevel();
        ASSERT_TRUE(level == 0.0f || isOneOf(level, 10.0f)) << level;
        const auto health = buffer.healthCheck(kWindow);
        ASSERT_EQ(health.sampleCount % kWindow, 0);
        if (health.sampleCount > 0) {
            ASSERT_TRUE(isOneOf(health.rms, 1.0f)) << health.rms;
        }
        if (health.sampleCount > 10 * kWindow) buffer.drain(health.sampleCount - 2 * kWindow);
    }
    appender.join();
    EXPECT_NEAR(buffer.currentLevel(), 10.0f * kAmplitudes[(kBlocks - 1) % 4], 1e-5f);
}

// Readings handed to the poll thread one at a time.
class ScriptedReadings {
public:
    void push(double reading) {
        {
            std::lock_guard guard(mutex_);
            pending_.push_back(reading);
        }
        changed_.notify_all();
    }

    // Called on the poll thread; nothing when no reading is queued.
    std::optional<double> read() {
        std::lock_guard guard(mutex_);
        ++reads_;
        changed_.notify_all();
        if (pending_.empty()) return std::nullopt;
        double reading = pending_.front();
        pending_.pop_front();
        return reading;
    }

    // Waits until the poll thread has read `count` times in all: the handler
    // for every earlier reading has returned by then.
    bool waitForReads(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kHangGuard, [&] { return reads_ >= count; });
    }

    int reads() {
        std::lock_guard guard(mutex_);
        return reads_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<double> pending_;
    int reads_ = 0;
};

MemoryPressureProbe scriptedProbe(const std::shared_ptr<ScriptedReadings>& readings) {
    return {"scripted", [readings] { return readings->read(); }, kPsiPressureThresholds};
}

TEST(LinuxMemoryPressureSource, PollsOnItsThreadAndReportsLevelChanges) {
    ScopedLogCapture capture;
    auto readings = std::make_shared<ScriptedReadings>();
    for (double reading : {50.0, 40.0, 15.0, 1.0}) readings->push(reading);
    auto source = std::make_shared<LinuxMemoryPressureSource>(scriptedProbe(readings), 1ms);
    MemoryDiagnostics diagnostics(source, [] { return 7L; });

    // The fifth read starts only after the handler for the fourth reading returned.
    ASSERT_TRUE(readings->waitForReads(5));
    EXPECT_FALSE(diagnostics.isUnderPressure());
    std::vector<std::string> messages;
    for (const auto& record : capture.sink().records()) {
        if (record.category == "Memory" && record.level != LogLevel::debug) messages.push_back(record.message);
    }
    EXPECT_THAT(messages, ElementsAre("Memory pressure detected, RSS: 7MB", "Memory pressure detected, RSS: 7MB",
                                      "Memory pressure resolved, RSS: 7MB"));
}

TEST(LinuxMemoryPressureSource, PressureShowsWhileItLasts) {
    ScopedLogCapture capture;
    auto readings = std::make_shared<ScriptedReadings>();
    readings->push(12.0);
    auto source = std::make_shared<LinuxMemoryPressureSource>(scriptedProbe(readings), 1ms);
    MemoryDiagnostics diagnostics(source, [] { return 7L; });
    ASSERT_TRUE(readings->waitForReads(2));
    EXPECT_TRUE(diagnostics.isUnderPressure());
    readings->push(0.0);
    ASSERT_TRUE(readings->waitForReads(readings->reads() + 2));
    EXPECT_FALSE(diagnostics.isUnderPressure());
}

TEST(LinuxMemoryPressureSource, StopsAtOnceDuringALongWait) {
    auto readings = std::make_shared<ScriptedReadings>();
    auto source = std::make_unique<LinuxMemoryPressureSource>(scriptedProbe(readings), std::chrono::hours(1));
    source->start([](MemoryPressureEvent) {});
    ASSERT_TRUE(readings->waitForReads(1));  // now waiting an hour for the next poll

    auto stopped = std::async(std::launch::async, [&] { source.reset(); });
    ASSERT_EQ(stopped.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_EQ(readings->reads(), 1);
}

TEST(LinuxMemoryPressureSource, StopBeforeStartAndTwiceIsHarmless) {
    auto readings = std::make_shared<ScriptedReadings>();
    LinuxMemoryPressureSource source(scriptedProbe(readings), 1ms);
    source.stop();
    source.start([](MemoryPressureEvent) {});  // stopped sources stay stopped
    source.stop();
    EXPECT_EQ(readings->reads(), 0);
}

TEST(MemoryDiagnostics, WatchesTheSystemAndStopsPromptly) {
    auto finished = std::async(std::launch::async, [] {
        MemoryDiagnostics diagnostics;
        (void)diagnostics.isUnderPressure();
    });
    ASSERT_EQ(finished.wait_for(kHangGuard), std::future_status::ready);
}

}  // namespace
}  // namespace quillmere

/*
 * Exercises ThreadSafeAudioBuffer from a single thread through its public calls: appends, the
 * level meter, clamped range reads, prefix removal by drain and by discardFront, the drained and
 * clear counters, capacity reuse, health checks and placement of streams on a time axis. Positions
 * are always counted from the current front, so after any removal position 0 is the oldest sample
 * still held. Each case builds a fresh buffer, and one test replays random operations against a
 * plain deque as the model. The timeline tests inject a hand-moved clock whose zero is set by
 * clear().
 */
#include "samples/AudioRMS.h"
#include "samples/ThreadSafeAudioBuffer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <random>
#include <vector>

namespace quillmere {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

std::vector<float> constant(size_t count, float value) { return std::vector<float>(count, value); }

// 0, 1, 2, ... so that every sample names its original position.
std::vector<float> counting(size_t count, float first = 0.0f) {
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = first + static_cast<float>(i);
    return out;
}

// The level is ten times the RMS of the newest 1600 samples, clamped to 1, and 0 while fewer than
// 1600 are held. For example, a constant 0.05 gives 0.5, while a constant 0.2 gives 2.0, which is
// clamped to 1.0.
TEST(ThreadSafeAudioBuffer, LevelCoversTheLast1600SamplesAndIsZeroBelow) {
    struct Case {
        const char* name;
        std::vector<std::vector<float>> appends;
        float expected;
    };
    // For "half the window loud", 800 zeros and 800 samples at 0.05 give a mean square of 0.00125,
    // so the RMS is 0.05/√2 and the level is about 0.354.
    const Case cases[] = {
        {"empty", {}, 0.0f},
        {"1599 samples", {constant(1599, 0.05f)}, 0.0f},
        {"1600 samples", {constant(1600, 0.05f)}, 0.5f},
        {"1599 then one more", {constant(1599, 0.05f), constant(1, 0.05f)}, 0.5f},
        {"negative amplitude", {constant(1600, -0.05f)}, 0.5f},
        {"clamped to full scale", {constant(1600, 0.2f)}, 1.0f},
        {"RMS 0.1 is exactly full scale", {constant(1600, 0.1f)}, 1.0f},
        {"speech-detector threshold", {constant(1600, 0.006f)}, 0.06f},
        {"silence", {constant(16000, 0.0f)}, 0.0f},
        {"only the last 0.1 s counts", {constant(16000, 0.9f), constant(1600, 0.03f)}, 0.3f},
        {"window spans two appends", {constant(16000, 0.0f), constant(800, 0.04f), constant(800, 0.04f)}, 0.4f},
        {"half the window loud", {constant(800, 0.0f), constant(800, 0.05f)}, std::sqrt(0.5f) * 0.5f},
        // Crosses the buffer's internal block boundary at 16384.
        {"across storage blocks", {constant(16384 - 700, 0.9f), constant(1600, 0.02f)}, 0.2f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadSafeAudioBuffer buffer;
        for (const auto& block : c.appends) buffer.append(block);
        EXPECT_NEAR(buffer.currentLevel(), c.expected, 1e-5f);
    }
}

// The level is computed only when samples are appended. After the drain, 200 samples remain and
// the stored 0.5 survives; the next append recomputes it over 210 samples, which is under the
// window, so it drops to 0.
TEST(ThreadSafeAudioBuffer, LevelOnlyChangesOnAppend) {
    ThreadSafeAudioBuffer buffer;
    buffer.append(constant(3200, 0.05f));
    buffer.drain(3000);  // 200 samples left, below the window
    EXPECT_EQ(buffer.sampleCount(), 200);
    EXPECT_NEAR(buffer.currentLevel(), 0.5f, 1e-5f);
    buffer.append(constant(10, 0.05f));  // recomputed: fewer than 1600 samples now
    EXPECT_EQ(buffer.currentLevel(), 0.0f);
}

// Both ends are clamped to [0, count) and an inverted or empty range yields nothing. The int64
// extremes check that clamping does not overflow; for example, {-5, 2} becomes [0, 2) and returns
// {0, 1}.
TEST(ThreadSafeAudioBuffer, SamplesClampsTheRange) {
    ThreadSafeAudioBuffer buffer;
    buffer.append(counting(15));
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::int64_t from, to;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {10, 20, {10, 11, 12, 13, 14}},
        {30, 40, {}},
        {0, 3, {0, 1, 2}},
        {-5, 2, {0, 1}},
        {5, 5, {}},
        {8, 3, {}},
        {14, 15, {14}},
        {15, 16, {}},
        {min, max, counting(15)},
        {max, min, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "[" << c.from << ", " << c.to << ")");
        EXPECT_THAT(buffer.samples(c.from, c.to), ElementsAreArray(c.expected));
    }
}

TEST(ThreadSafeAudioBuffer, SamplesOfAnEmptyBufferAreEmpty) {
    ThreadSafeAudioBuffer buffer;
    EXPECT_THAT(buffer.samples(0, 10), IsEmpty());
}

// drain(k) acts only when 1 <= k < count. Zero, negative, full-size and oversized values all leave
// the buffer untouched, so drain can never empty it.
TEST(ThreadSafeAudioBuffer, DrainRemovesOnlyAValidPrefix) {
    struct Case {
        std::int64_t keepingFrom;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {std::numeric_limits<std::int64_t>::min(), counting(10)},
        {-3, counting(10)},
        {0, counting(10)},
        {1, counting(9, 1)},
        {4, counting(6, 4)},
        {9, {9}},
        {10, counting(10)},  // would empty the buffer: left unchanged
        {11, counting(10)},
        {std::numeric_limits<std::int64_t>::max(), counting(10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "keepingFrom " << c.keepingFrom);
        ThreadSafeAudioBuffer buffer;
        buffer.append(counting(10));
        buffer.drain(c.keepingFrom);
        EXPECT_EQ(buffer.sampleCount(), static_cast<std::int64_t>(c.expected.size()));
        EXPECT_THAT(buffer.samples(0, 100), ElementsAreArray(c.expected));
    }
}

// Unlike drain, discarding may empty the buffer: a capture that stopped early
// keeps no samples the other side has moved past.
TEST(ThreadSafeAudioBuffer, DiscardFrontRemovesUpToTheWholeBuffer) {
    struct Case {
        std::int64_t count;
        std::vector<float> expected;
    };
    // discardFront clamps its count to [0, held] and returns how many samples it removed. Here 11
    // and INT64_MAX both remove all 10 samples.
    const Case cases[] = {
        {std::numeric_limits<std::int64_t>::min(), counting(10)},
        {0, counting(10)},
        {4, counting(6, 4)},
        {10, {}},
        {11, {}},
        {std::numeric_limits<std::int64_t>::max(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count);
        ThreadSafeAudioBuffer buffer;
        // After this drain, the ten remaining samples begin partway into a storage block, so the
        // following calls run with the front off a block boundary.
        buffer.append(constant(20000, 0.05f));
        buffer.drain(19990);  // the ten samples left sit inside a storage block
        // This asks for 19990 but only 10 samples are held, so it empties the buffer.
        buffer.discardFront(19990);
        buffer.append(counting(10));
        // With exactly 10 held, drain(10) would empty the buffer, so it is ignored.
        buffer.drain(10);  // nothing
        // The level is saved so the test can check that discarding, like draining, never
        // recomputes it.
        const auto level = buffer.currentLevel();
        const std::int64_t removedBefore = buffer.drainedSampleCount();
        EXPECT_EQ(buffer.discardFront(c.count), 10 - static_cast<std::int64_t>(c.expected.size()));
        EXPECT_THAT(buffer.samples(0, 100), ElementsAreArray(c.expected));
        // Discarded samples are added to the same drained counter that drain updates.
        EXPECT_EQ(buffer.drainedSampleCount() - removedBefore, 10 - static_cast<std::int64_t>(c.expected.size()));
        EXPECT_EQ(buffer.currentLevel(), level);
        // Appends go on after whatever is left.
        buffer.append(counting(3, 100));
        // New samples land right after whatever the discard left, starting at position
        // expected.size().
        EXPECT_THAT(buffer.samples(static_cast<std::int64_t>(c.expected.size()), 100), ElementsAre(100, 101, 102));
    }
}

// The two drains remove 36000 samples in total, so position 0 now holds the value 36000. The 4000
// samples left plus the 5 appended give 4005, and positions 4002 to 4004 are the appended 40002 to
// 40004.
TEST(ThreadSafeAudioBuffer, PositionsFollowTheFrontAfterDrains) {
    ThreadSafeAudioBuffer buffer;
    buffer.append(counting(40000));
    buffer.drain(16000);
    buffer.drain(20000);
    buffer.append(counting(5, 40000));
    EXPECT_EQ(buffer.sampleCount(), 4005);
    EXPECT_THAT(buffer.samples(0, 2), ElementsAre(36000, 36001));
    EXPECT_THAT(buffer.samples(4002, 4100), ElementsAre(40002, 40003, 40004));
}

TEST(ThreadSafeAudioBuffer, CountsDrainedSamplesUntilTheNextClear) {
    ThreadSafeAudioBuffer buffer;
    buffer.append(counting(40000));
    buffer.drain(16000);
    // At this point 24000 samples are held, so this drain would empty the buffer and is skipped.
    // The drained total is 16000 + 4000 = 20000.
    buffer.drain(24000);  // would empty the buffer: nothing removed, nothing counted
    buffer.drain(4000);
    EXPECT_EQ(buffer.drainedSampleCount(), 20000);
    EXPECT_EQ(buffer.clearCount(), 0u);

    // clear() zeroes the drained counter and increments clearCount. Drains after it count afresh
    // from zero.
    buffer.clear();
    EXPECT_EQ(buffer.drainedSampleCount(), 0);
    EXPECT_EQ(buffer.clearCount(), 1u);
    buffer.append(counting(10));
    buffer.drain(3);
    EXPECT_EQ(buffer.drainedSampleCount(), 3);
}

// clear() empties the contents but keeps the allocated storage, so the next append reuses it and
// the capacity stays the same.
TEST(ThreadSafeAudioBuffer, ClearResetsCountAndLevelAndKeepsTheMemory) {
    ThreadSafeAudioBuffer buffer;
    buffer.append(constant(100000, 0.05f));
    ASSERT_NEAR(buffer.currentLevel(), 0.5f, 1e-5f);
    const auto capacity = buffer.capacity();
    ASSERT_GE(capacity, 100000);

    buffer.clear();
    EXPECT_EQ(buffer.sampleCount(), 0);
    EXPECT_EQ(buffer.currentLevel(), 0.0f);
    EXPECT_EQ(buffer.capacity(), capacity);
    EXPECT_EQ(buffer.healthCheck(1600).sampleCount, 0);

    buffer.append(counting(3));
    EXPECT_THAT(buffer.samples(0, 10), ElementsAre(0, 1, 2));
    EXPECT_EQ(buffer.capacity(), capacity);
}

// The health RMS covers the newest min(window, held) samples, and a window of zero or less gives
// 0. sampleCount always reports everything held. Over all 8000 samples the mean square is (0.01 +
// 0.09) / 2 = 0.05, an RMS of about 0.224.
TEST(ThreadSafeAudioBuffer, HealthCheckCoversTheLastWindow) {
    ThreadSafeAudioBuffer buffer;
    buffer.append(constant(4000, 0.1f));
    buffer.append(constant(4000, 0.3f));
    struct Case {
        std::int64_t window;
        float expectedRMS;
    };
    const Case cases[] = {
        {16000, std::sqrt((0.01f + 0.09f) / 2)},  // more than is held: all 8000
        {8000, std::sqrt((0.01f + 0.09f) / 2)},  {4000, 0.3f}, {1, 0.3f}, {0, 0.0f}, {-1, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "window " << c.window);
        auto health = buffer.healthCheck(c.window);
        EXPECT_EQ(health.sampleCount, 8000);
        EXPECT_NEAR(health.rms, c.expectedRMS, 1e-5f);
    }

    ThreadSafeAudioBuffer empty;
    auto health = empty.healthCheck(16000);
    EXPECT_EQ(health.sampleCount, 0);
    EXPECT_EQ(health.rms, 0.0f);
}

// A long recording drained after every chunk reuses its memory instead of
// growing without bound.
TEST(ThreadSafeAudioBuffer, RegularDrainsKeepTheMemoryBounded) {
    ThreadSafeAudioBuffer buffer;
    const auto block = constant(1024, 0.01f);
    std::int64_t peakCapacity = 0;
    // Each chunk is 469 × 1024 = 480256 samples, about 30 s at 16 kHz. The drain then keeps 80000
    // samples, which is 5 s.
    for (int chunk = 0; chunk < 200; ++chunk) {  // 100 minutes of 30 s chunks
        for (int i = 0; i < 469; ++i) buffer.append(block);
        buffer.drain(buffer.sampleCount() - 80000);  // keep the 5 s overlap
        // By chunk 10 the buffer has settled into steady reuse, so its capacity then serves as the
        // reference peak.
        if (chunk == 10) peakCapacity = buffer.capacity();
    }
    // Within a block: capacity counts from the current front, which moves.
    EXPECT_LE(buffer.capacity(), peakCapacity + 16384);
    // This is an absolute ceiling of twice one chunk plus its overlap.
    EXPECT_LE(buffer.capacity(), 2 * (469 * 1024 + 80000));
}

// Replays random appends, drains, clears and reads against a plain deque.
TEST(ThreadSafeAudioBuffer, MatchesASimpleModelUnderRandomOperations) {
    // A fixed seed makes any failure replay identically.
    std::mt19937 random(20240611);
    ThreadSafeAudioBuffer buffer;
    std::deque<float> model;
    float nextValue = 0.0f;
    auto pick = [&](std::int64_t low, std::int64_t high) {
        return std::uniform_int_distribution<std::int64_t>(low, high)(random);
    };

    for (int step = 0; step < 3000; ++step) {
        const auto count = static_cast<std::int64_t>(model.size());
        // Appends take 4 of the 10 picks, drain, discardFront and clear take one each, and reads
        // take the remaining three. A clear fires only on a further 1-in-21 chance.
        switch (pick(0, 9)) {
        case 0:
        case 1:
        case 2:
        case 3: {
            // Sizes up to beyond one storage block; values wrap so levels vary.
            std::vector<float> block(static_cast<size_t>(pick(0, 3) == 0 ? pick(0, 40000) : pick(0, 2048)));
            for (auto& sample : block) {
                // The values cycle through 200 steps from -0.1 upward, so the RMS of the last 1600
                // samples changes from one append to the next.
                sample = std::fmod(nextValue, 200.0f) / 1000.0f - 0.1f;
                nextValue += 1.0f;
            }
            buffer.append(block);
            model.insert(model.end(), block.begin(), block.end());
            const auto held = model.size();
            if (held < 1600) {
                EXPECT_EQ(buffer.currentLevel(), 0.0f);
            } else {
                std::vector<float> tail(model.end() - 1600, model.end());
                EXPECT_NEAR(buffer.currentLevel(), std::min(1.0f, 10.0f * audioRMS(tail)), 1e-4f);
            }
            break;
        }
        case 4: {
            const auto k = pick(-2, count + 2);
            buffer.drain(k);
            // The model mirrors drain's rule: only a prefix that leaves at least one sample is
            // removed.
            if (k >= 1 && k < count) model.erase(model.begin(), model.begin() + k);
            break;
        }
        case 5: {
            const auto k = pick(-2, count + 2);
            buffer.discardFront(k);
            // The model mirrors discardFront's clamp to [0, count].
            model.erase(model.begin(), model.begin() + std::clamp<std::int64_t>(k, 0, count));
            break;
        }
        case 6:
            if (pick(0, 20) == 0) {
                buffer.clear();
                model.clear();
            }
            break;
        default: {
            // Both ends may fall up to 10 outside the held range, which exercises the clamping in
            // samples().
            const auto from = pick(-10, count + 10);
            const auto to = pick(-10, count + 10);
            const auto begin = std::clamp<std::int64_t>(from, 0, count);
            const auto end = std::clamp<std::int64_t>(to, 0, count);
            std::vector<float> expected;
            if (begin < end) expected.assign(model.begin() + begin, model.begin() + end);
            ASSERT_EQ(buffer.samples(from, to), expected) << "step " << step;
            const auto window = pick(1, 20000);
            const auto used = std::min<std::int64_t>(window, count);
            std::vector<float> tail(model.end() - used, model.end());
            auto health = buffer.healthCheck(window);
            EXPECT_NEAR(health.rms, audioRMS(tail), 1e-4f);
            break;
        }
        }
        ASSERT_EQ(buffer.sampleCount(), static_cast<std::int64_t>(model.size())) << "step " << step;
    }
}

// A clock the test moves by hand.
struct ManualClock {
    // Time starts at the clock's zero point and moves only through advance().
    ThreadSafeAudioBuffer::TimePoint now{};
    ThreadSafeAudioBuffer::Clock clock() {
        // The returned clock captures this object, so the ManualClock must outlive every buffer
        // that uses it.
        return [this] { return now; };
    }
    void advance(double seconds) {
        now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    }
};

// appendStreamStart places a stream at (capture time − clear time) × 16000 samples. Any gap before
// that position is filled with zeros, and filledSampleCount counts those zeros. A stream that
// starts at or before the current end is appended as it is. For example, 1.5 s maps to position
// 24000.
TEST(ThreadSafeAudioBufferTimeline, StreamsArePlacedWhereTheyWereCapturedAndGapsAreSilence) {
    using Seconds = double;
    struct Stream {
        Seconds startsAt;  // capture time of its first sample, from the clear
        size_t samples;
        float value;
    };
    struct Case {
        const char* name;
        std::vector<Stream> streams;
        std::int64_t drainBeforeLast;                          // 0: none
        std::vector<std::pair<std::int64_t, float>> expected;  // (position, value) at the end of each run
        std::int64_t filled;
    };
    // In "drained meanwhile", 2.0 s is sample 32000 on the axis, and the axis end is 16000 even
    // though 8000 samples were drained. So 16000 zeros are filled, and with the front now at 8000
    // they occupy positions 8000 to 23999. In "without a gap", the first stream ends at 1.0 s,
    // after the 0.9 s start, so nothing is filled.
    const Case cases[] = {
        {"starts at once: nothing filled", {{0.0, 1600, 1.0f}}, 0, {{0, 1.0f}, {1599, 1.0f}}, 0},
        {"starts 1.5 s late: silence before it",
         {{1.5, 1600, 1.0f}},
         0,
         {{0, 0.0f}, {23'999, 0.0f}, {24'000, 1.0f}},
         24'000},
        {"restarted after a gap: the gap is silence",
         {{0.0, 16'000, 1.0f}, {1.5, 1600, 2.0f}},
         0,
         {{15'999, 1.0f}, {16'000, 0.0f}, {23'999, 0.0f}, {24'000, 2.0f}},
         8'000},
        {"restarted without a gap: appended as it is",
         {{0.0, 16'000, 1.0f}, {0.9, 1600, 2.0f}},
         0,
         {{15'999, 1.0f}, {16'000, 2.0f}},
         0},
        {"drained meanwhile: the time axis keeps counting the drained samples",
         {{0.0, 16'000, 1.0f}, {2.0, 1600, 2.0f}},
         8'000,
         {{7'999, 1.0f}, {8'000, 0.0f}, {23'999, 0.0f}, {24'000, 2.0f}},
         16'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock time;
        ThreadSafeAudioBuffer buffer(time.clock());
        time.advance(100.0);
        // The clock reads 100 s here, and clear() fixes this moment as the origin that capture
        // times are measured from.
        buffer.clear();  // the recording starts: its time axis starts now
        const auto origin = time.now;
        for (size_t i = 0; i < c.streams.size(); ++i) {
            const auto& stream = c.streams[i];
            // The drain happens only before the last stream, so that stream's placement must
            // account for samples already removed.
            if (i + 1 == c.streams.size() && c.drainBeforeLast > 0) buffer.drain(c.drainBeforeLast);
            const auto at = origin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                         std::chrono::duration<double>(stream.startsAt));
            buffer.appendStreamStart(constant(stream.samples, stream.value), at);
        }
        for (const auto& [position, value] : c.expected) {
            const auto sample = buffer.samples(position, position + 1);
            ASSERT_EQ(sample.size(), 1u) << position;
            EXPECT_EQ(sample[0], value) << position;
        }
        EXPECT_EQ(buffer.filledSampleCount(), c.filled);
    }
}

TEST(ThreadSafeAudioBufferTimeline, TwoBuffersClearedTogetherAgreeOnWhatAPositionMeans) {
    // The microphone starts at once, system audio 1.5 s later and again after
    // a restart that lost 0.7 s: equal positions stay equal moments.
    ManualClock time;
    ThreadSafeAudioBuffer mic(time.clock());
    ThreadSafeAudioBuffer system(time.clock());
    mic.clear();
    system.clear();
    const auto origin = time.now;
    auto at = [&](double seconds) {
        return origin +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    };
    // The mic holds 160000 counting samples, so each value equals its own position.
    mic.appendStreamStart(counting(16'000 * 10), at(0.0));
    // A start at 1.5 s is position 24000, so these values match the mic sample by sample.
    system.appendStreamStart(counting(16'000 * 3, 24'000.0f), at(1.5));  // positions 1.5 s to 4.5 s
    // The previous stream ended at 4.5 s, position 72000, and 5.2 s is position 83200. The 11200
    // zeros in between are 0.7 s, giving 83200 + 80000 = 163200 in all.
    system.appendStreamStart(counting(16'000 * 5, 83'200.0f), at(5.2));  // restarted after 0.7 s
    EXPECT_EQ(system.sampleCount(), 16'000 * 10 + 3'200);
    for (std::int64_t position : {24'000, 50'000, 71'999, 83'200, 100'000}) {
        EXPECT_EQ(system.samples(position, position + 1).at(0), mic.samples(position, position + 1).at(0)) << position;
    }
    EXPECT_EQ(system.samples(72'000, 72'001).at(0), 0.0f) << "the restart's gap is silence";
    // A new recording starts its own axis.
    time.advance(60.0);
    system.clear();
    system.appendStreamStart(constant(1600, 1.0f), time.now);
    EXPECT_EQ(system.sampleCount(), 1600);
    EXPECT_EQ(system.filledSampleCount(), 0);
}

// A plain append() never consults the clock, so the 30 s that passed produce no silence.
TEST(ThreadSafeAudioBufferTimeline, PlainAppendsIgnoreTheClock) {
    ManualClock time;
    ThreadSafeAudioBuffer buffer(time.clock());
    time.advance(30.0);
    buffer.append(constant(100, 1.0f));
    EXPECT_EQ(buffer.sampleCount(), 100);
    EXPECT_EQ(buffer.filledSampleCount(), 0);
}

}  // namespace
}  // namespace quillmere

#include "audio/StreamMixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using TimePoint = StreamMixer::TimePoint;

std::vector<float> constant(size_t count, float value) { return std::vector<float>(count, value); }

void append(std::vector<float>& out, const std::vector<float>& more) {
    out.insert(out.end(), more.begin(), more.end());
}

size_t countOf(const std::vector<float>& samples, float value) {
    return static_cast<size_t>(
        std::count_if(samples.begin(), samples.end(), [value](float s) { return std::abs(s - value) < 1e-6f; }));
}

const TimePoint kStart{std::chrono::seconds(1000)};

TEST(StreamMixerTest, OneInputPassesStraightThroughWhateverItsClock) {
    StreamMixer mixer(3200);
    mixer.open(1);
    std::vector<float> out;
    // Irregular blocks from a device whose clock runs 5 % fast.
    TimePoint now = kStart;
    size_t given = 0;
    for (int i = 0; i < 400; ++i) {
        const size_t block = i % 3 == 0 ? 512 : 160;
        now += std::chrono::microseconds(static_cast<long>(static_cast<double>(block) * 1e6 / 16800.0));
        append(out, mixer.push(1, constant(block, 0.25f), now));
        given += block;
    }
    append(out, mixer.drain());
    EXPECT_EQ(out.size(), given);
    EXPECT_EQ(countOf(out, 0.25f), given);
}

TEST(StreamMixerTest, TwoInputsInStepAreSummedSampleForSample) {
    StreamMixer mixer(3200);
    mixer.open(1);
    mixer.open(2);
    std::vector<float> out;
    for (int i = 1; i <= 100; ++i) {
        const TimePoint now = kStart + i * 10ms;
        append(out, mixer.push(1, constant(160, 0.1f), now));
        append(out, mixer.push(2, constant(160, 0.2f), now + 1ms));
    }
    append(out, mixer.drain());
    EXPECT_NEAR(static_cast<double>(out.size()), 16000.0, 160.0);
    EXPECT_GE(countOf(out, 0.3f), out.size() - 320) << "nearly all of it both at once";
}

TEST(StreamMixerTest, AStalledInputHoldsTheMixBackNoMoreThanTheLagAllowed) {
    StreamMixer mixer(3200);
    mixer.open(1);
    mixer.open(2);  // never delivers
    size_t out = 0;
    for (int i = 1; i <= 100; ++i) out += mixer.push(1, constant(160, 0.5f), kStart + i * 10ms).size();
    EXPECT_GE(out, 16000u - 3200u - 160u);
}

// An idle device's monitor delivers its first two seconds in one late burst;
// the input that runs in real time must lose nothing to it, and is not shifted.
TEST(StreamMixerTest, ALateBurstNeitherDropsNorShiftsTheOtherInput) {
    StreamMixer mixer(3200);
    mixer.open(1);
    mixer.open(2);
    std::vector<float> out;
    for (int i = 1; i <= 400; ++i) {
        const TimePoint now = kStart + i * 10ms;
        append(out, mixer.push(1, constant(160, 0.5f), now));
        if (i == 200) append(out, mixer.push(2, constant(32000, 0.0f), now));
        if (i > 200) append(out, mixer.push(2, constant(160, 0.25f), now));
    }
    append(out, mixer.drain());
    EXPECT_EQ(countOf(out, 0.5f) + countOf(out, 0.75f), 400u * 160u) << "every sample of the steady input";
    EXPECT_NEAR(static_cast<double>(countOf(out, 0.75f)), 200.0 * 160.0, 320.0) << "the two in step after the burst";
}

// A stream moves: the new output's monitor opens, then the old one closes
// with what it still held. Nothing is lost, nothing doubled.
TEST(StreamMixerTest, ASwitchOfInputsKeepsTheTimeLine) {
    StreamMixer mixer(3200);
    std::vector<float> out;
    mixer.open(1);
    TimePoint now = kStart;
    for (int i = 0; i < 50; ++i) append(out, mixer.push(1, constant(160, 0.5f), now += 10ms));
    mixer.open(2);
    append(out, mixer.push(2, constant(160, 0.5f), now += 10ms));
    append(out, mixer.push(1, constant(80, 0.0f), now));  // the old output: silent after the move
    mixer.close(1);
    for (int i = 0; i < 50; ++i) append(out, mixer.push(2, constant(160, 0.5f), now += 10ms));
    append(out, mixer.drain());
    EXPECT_EQ(countOf(out, 0.5f), 101u * 160u);
    EXPECT_NEAR(static_cast<double>(out.size()), 101.0 * 160.0, 160.0);
}

// The capture closes (its inputs drained and closed) and starts again a
// minute later with new inputs: the second recording begins with its own
// first sample, not with a minute of silence for the time in between.
TEST(StreamMixerTest, ACaptureStartedAgainLaterBeginsWithItsOwnSamples) {
    for (const StreamMixer::InputId inputs : {1u, 2u}) {
        SCOPED_TRACE(inputs);
        StreamMixer mixer(3200);
        TimePoint now = kStart;
        auto record = [&](StreamMixer::InputId first, float value) {
            std::vector<float> out;
            for (auto id = first; id < first + inputs; ++id) mixer.open(id);
            for (int i = 0; i < 100; ++i) {
                now += 10ms;
                for (auto id = first; id < first + inputs; ++id) append(out, mixer.push(id, constant(160, value), now));
            }
            append(out, mixer.drain());
            for (auto id = first; id < first + inputs; ++id) mixer.close(id);
            return out;
        };
        const auto before = record(1, 0.25f);
        EXPECT_NEAR(static_cast<double>(before.size()), 16000.0, 160.0);
        now += 60s;
        const auto after = record(10, 0.25f);
        EXPECT_NEAR(static_cast<double>(after.size()), 16000.0, 160.0) << "a second's samples, no minute between";
        EXPECT_GE(countOf(after, 0.25f * static_cast<float>(inputs)), 16000u - 3200u);
    }
}

TEST(StreamMixerTest, TheSumIsClippedAndUnknownInputsAreIgnored) {
    StreamMixer mixer(3200);
    mixer.open(1);
    mixer.open(2);
    EXPECT_TRUE(mixer.push(9, constant(5, 1.0f), kStart).empty());
    std::vector<float> out = mixer.push(1, constant(160, 0.8f), kStart + 10ms);
    append(out, mixer.push(2, constant(160, 0.8f), kStart + 10ms));
    append(out, mixer.drain());
    EXPECT_EQ(countOf(out, 1.0f), 160u);
}

}  // namespace
}  // namespace quillmere

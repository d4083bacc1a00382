/*
 * Checks the level and mixing helpers against plain scalar formulas: audioRMS and sumOfSquares
 * against a double-precision sum, mixForTranscription against (mic + system) / 2, with the shorter
 * input padded by zeros and the result held to [-1, 1], and the dominant-channel choice against
 * fixed RMS thresholds. Lengths are chosen around vector widths so that full lane groups, tails
 * and padding are all covered, and NaN inputs check that clamping passes them through as NaN.
 */
#include "samples/AudioMixingService.h"
#include "samples/AudioRMS.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace quillmere {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatEq;
using ::testing::FloatNear;
using ::testing::IsEmpty;
using ::testing::Pointwise;

// A quiet NaN, used to check that it survives mixing and loses the dominant-channel choice.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(AudioRMS, EmptyIsZero) { EXPECT_EQ(audioRMS({}), 0.0f); }

TEST(AudioRMS, MatchesADoubleReferenceForEveryLengthShape) {
    // Lengths around the vector widths, so every tail path runs.
    for (size_t length : {1u, 2u, 7u, 8u, 9u, 31u, 32u, 33u, 40u, 63u, 64u, 100u, 1600u, 1601u, 480000u}) {
        SCOPED_TRACE(testing::Message() << "length " << length);
        std::vector<float> samples(length);
        double sum = 0;
        for (size_t i = 0; i < length; ++i) {
            // A sine whose amplitude cycles through five sizes, so the samples differ and the sum
            // is not a trivial multiple.
            samples[i] = static_cast<float>(std::sin(0.37 * static_cast<double>(i)) * (1 + i % 5) * 0.1);
            sum += static_cast<double>(samples[i]) * samples[i];
        }
        const double expected = std::sqrt(sum / static_cast<double>(length));
        // The bound is relative, 1e-4 of the expected value, so the float accumulation can differ
        // slightly from the double reference.
        EXPECT_NEAR(audioRMS(samples), expected, expected * 1e-4);
        // The kernel for processors without AVX2, whichever one this machine uses.
        EXPECT_NEAR(detail::sumOfSquaresPortable(samples), sum, sum * 1e-4);
    }
}

TEST(AudioRMS, KnownValues) {
    // (9 + 16) / 2 = 12.5, whose square root is the RMS.
    EXPECT_FLOAT_EQ(audioRMS(std::vector<float>{3.0f, 4.0f}), std::sqrt(12.5f));
    EXPECT_FLOAT_EQ(audioRMS(std::vector<float>{-0.5f}), 0.5f);
    EXPECT_FLOAT_EQ(audioRMS(std::vector<float>(1000, 0.25f)), 0.25f);
    // 1 + 4 + 9 = 14.
    EXPECT_FLOAT_EQ(sumOfSquares(std::vector<float>{1, 2, 3}), 14.0f);
}

TEST(AudioMixingService, MixesAndPadsTheShorterInputWithSilence) {
    struct Case {
        const char* name;
        std::vector<float> mic, system, expected;
    };
    // Missing samples count as zero: in "system longer", 0.4 / 2 = 0.2 and 0.5 / 2 = 0.25; in "mic
    // longer", -0.6 / 2 = -0.3.
    const Case cases[] = {
        {"both empty", {}, {}, {}},
        {"system longer", {0.2f, 0.4f, 0.6f}, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, {0.15f, 0.3f, 0.45f, 0.2f, 0.25f}},
        {"mic longer", {0.2f, 0.4f, -0.6f}, {0.2f}, {0.2f, 0.2f, -0.3f}},
        {"no system audio", {0.5f, -0.5f}, {}, {0.25f, -0.25f}},
        {"no microphone", {}, {0.5f, -0.5f}, {0.25f, -0.25f}},
        {"cancelling", {0.5f}, {-0.5f}, {0.0f}},
    };
    AudioMixingService mixer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(mixer.mixForTranscription(c.mic, c.system), Pointwise(FloatEq(), c.expected));
    }
}

TEST(AudioMixingService, HoldsValuesBeyondFullScaleAtFullScale) {
    struct Case {
        float mic, system, expected;
    };
    // Each pair mixes to v = (mic + system) / 2, clamped: 1.0002 with 1.0 gives 1.0001 and so 1.0,
    // and 4 with -4 cancels to 0.
    const Case cases[] = {
        {1.0f, 1.0f, 1.0f},                               // exactly full scale passes unchanged
        {-1.0f, -1.0f, -1.0f},    {1.0f, 1.0002f, 1.0f},  // just over full scale stays loud, never near silence
        {-1.0f, -1.0002f, -1.0f}, {1.0f, 1.2f, 1.0f},       {1.2f, 1.0f, 1.0f},   {-1.0f, -1.2f, -1.0f},
        {3.0f, 3.0f, 1.0f},       {-3.0f, -3.0f, -1.0f},    {1e30f, 1e30f, 1.0f}, {2.0f, 0.0f, 1.0f},  // v = 1.0
        {4.0f, -4.0f, 0.0f},      {0.999f, 0.999f, 0.999f},  // within range: untouched
    };
    AudioMixingService mixer;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mic " << c.mic << ", system " << c.system);
        auto mixed = mixer.mixForTranscription(std::vector<float>{c.mic}, std::vector<float>{c.system});
        ASSERT_EQ(mixed.size(), 1u);
        EXPECT_THAT(mixed[0], FloatNear(c.expected, 1e-6f));
        // The same in every lane of a vector group and in the padded tail.
        auto lanes = mixer.mixForTranscription(std::vector<float>(9, c.mic), std::vector<float>(8, c.system));
        for (size_t i = 0; i < 8; ++i) EXPECT_THAT(lanes[i], FloatNear(c.expected, 1e-6f)) << "lane " << i;
    }
    // A lone system sample of 2.4 in the padded tail gives v = 1.2.
    EXPECT_THAT(mixer.mixForTranscription({}, std::vector<float>{2.4f}), ElementsAre(FloatNear(1.0f, 1e-6f)));
}

// Loudness never falls as the input rises: no fold-back anywhere.
TEST(AudioMixingService, OutputRisesWithTheInputAcrossFullScale) {
    AudioMixingService mixer;
    std::vector<float> rising;
    // About 4000 equal pairs rising in 0.0001 steps, so each output is the input itself until it
    // is held at 1.0.
    for (float v = 0.9f; v < 1.3f; v += 0.0001f) rising.push_back(v);
    const auto mixed = mixer.mixForTranscription(rising, rising);
    for (size_t i = 1; i < mixed.size(); ++i) ASSERT_GE(mixed[i], mixed[i - 1]) << "input " << rising[i];
    EXPECT_EQ(mixed.back(), 1.0f);
}

// Long inputs with values on both sides of full scale, so every lane, tail and
// padding path meets clamped and untouched values.
TEST(AudioMixingService, MatchesTheFormulaSampleBySample) {
    // The scalar formula every mixed sample must match exactly.
    auto reference = [](float m, float s) {
        const float v = (s + m) * 0.5f;
        return v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v);
    };
    auto signal = [](size_t length, double step) {
        std::vector<float> out(length);
        // Amplitude 2.5 carries the half-sum well past ±1, so clamped and untouched samples both
        // occur.
        for (size_t i = 0; i < length; ++i) out[i] = static_cast<float>(2.5 * std::sin(step * static_cast<double>(i)));
        return out;
    };
    struct Case {
        size_t micLength, systemLength;
    };
    // Equal lengths, either side longer, an empty microphone side and an empty system side cover
    // the lanes, the tail and the padding.
    const Case cases[] = {{1003, 1003}, {1003, 517}, {6, 1001}, {0, 9}, {4, 4}, {3, 0}};
    AudioMixingService mixer;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.micLength << " mic, " << c.systemLength << " system");
        const auto mic = signal(c.micLength, 0.37);
        const auto system = signal(c.systemLength, 0.11);
        const auto mixed = mixer.mixForTranscription(mic, system);
        ASSERT_EQ(mixed.size(), std::max(c.micLength, c.systemLength));
        for (size_t i = 0; i < mixed.size(); ++i) {
            const float m = i < mic.size() ? mic[i] : 0.0f;
            const float s = i < system.size() ? system[i] : 0.0f;
            // Exact equality: the vector path must give the same bits as the scalar formula.
            ASSERT_EQ(mixed[i], reference(m, s)) << "sample " << i;
        }
    }
}

TEST(AudioMixingService, NaNPassesThroughWithoutHarm) {
    AudioMixingService mixer;
    // NaN next to a clamped value in the same group of lanes, and in the tail.
    const std::vector<float> mic{0.2f, kNaN, 3.0f, 0.4f, 0.1f, 0.1f, 0.1f, 0.1f, kNaN};
    const std::vector<float> system(9, 0.0f);
    auto mixed = mixer.mixForTranscription(mic, system);
    ASSERT_EQ(mixed.size(), 9u);
    // 0.2 / 2 = 0.1, 3.0 / 2 = 1.5 is clamped to 1.0, and 0.4 / 2 = 0.2; the NaNs sit next to the
    // clamped value and at the ninth sample.
    EXPECT_FLOAT_EQ(mixed[0], 0.1f);
    EXPECT_TRUE(std::isnan(mixed[1]));
    EXPECT_FLOAT_EQ(mixed[2], 1.0f);
    EXPECT_FLOAT_EQ(mixed[3], 0.2f);
    EXPECT_TRUE(std::isnan(mixed[8]));
}

TEST(AudioMixingService, DominantChannelThresholds) {
    struct Case {
        float micRMS, systemRMS;
        AudioChannel expected;
    };
    // The microphone wins only from an RMS of 0.005 and only when strictly louder; from 0.02 the
    // system must also be below half the microphone, so exactly half (0.01 against 0.02) still
    // goes to the system. A NaN on either side gives the system.
    const Case cases[] = {
        {0.0f, 0.0f, AudioChannel::system},     // silence on both sides
        {0.0049f, 0.0f, AudioChannel::system},  // a near-silent microphone never wins
        {0.005f, 0.0f, AudioChannel::mic},     {0.005f, 0.005f, AudioChannel::system},  // tie
        {0.01f, 0.009f, AudioChannel::mic},    {0.01f, 0.01f, AudioChannel::system},
        {0.0199f, 0.019f, AudioChannel::mic},  // below 0.02 mic need only be louder
        {0.02f, 0.0099f, AudioChannel::mic},   // from 0.02 on it must be twice as loud
        {0.02f, 0.01f, AudioChannel::system},  {0.02f, 0.015f, AudioChannel::system},
        {0.03f, 0.015f, AudioChannel::system},  // 0.015 is not below 0.015
        {0.03f, 0.0149f, AudioChannel::mic},   {0.5f, 0.2f, AudioChannel::mic},
        {0.5f, 0.9f, AudioChannel::system},    {kNaN, 0.0f, AudioChannel::system},
        {0.5f, kNaN, AudioChannel::system},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mic " << c.micRMS << ", system " << c.systemRMS);
        EXPECT_EQ(AudioMixingService::dominantChannelForRMS(c.micRMS, c.systemRMS), c.expected);
    }
}

// The RMS ignores sign, so 0.03 against -0.015 is the half-level case that goes to the system; in
// "lengths differ", each side's RMS is taken over its own samples, 0.3 against 0.1, so the
// microphone wins.
TEST(AudioMixingService, DominantChannelFromSamples) {
    struct Case {
        const char* name;
        std::vector<float> mic, system;
        AudioChannel expected;
    };
    const Case cases[] = {
        {"both empty", {}, {}, AudioChannel::system},
        {"both silent", std::vector<float>(1600, 0.0f), std::vector<float>(1600, 0.0f), AudioChannel::system},
        {"mic only", std::vector<float>(1600, 0.1f), {}, AudioChannel::mic},
        {"system only", {}, std::vector<float>(1600, 0.1f), AudioChannel::system},
        {"0.03 against 0.015", std::vector<float>(1600, 0.03f), std::vector<float>(1600, -0.015f),
         AudioChannel::system},
        {"0.01 against 0.009", std::vector<float>(1600, 0.01f), std::vector<float>(1600, 0.009f), AudioChannel::mic},
        {"lengths differ", std::vector<float>(800, 0.3f), std::vector<float>(16000, 0.1f), AudioChannel::mic},
    };
    AudioMixingService mixer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mixer.dominantChannel(c.mic, c.system), c.expected);
    }
}

}  // namespace
}  // namespace quillmere

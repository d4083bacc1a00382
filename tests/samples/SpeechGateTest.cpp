#include "samples/SpeechGate.h"

#include "audio/SyllableBursts.h"
#include "samples/AudioRMS.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace quillmere {
namespace {

constexpr double kRate = 16'000.0;

size_t samplesFor(double seconds) { return static_cast<size_t>(seconds * kRate); }

float amplitudeFor(double dbfs) { return static_cast<float>(std::pow(10.0, dbfs / 20.0)); }

// White noise of the given RMS.
std::vector<float> noise(double seconds, double dbfs, std::uint32_t seed = 7) {
    std::mt19937 random(seed);
    std::normal_distribution<float> gaussian(0.0f, amplitudeFor(dbfs));
    std::vector<float> out(samplesFor(seconds));
    for (auto& sample : out) sample = gaussian(random);
    return out;
}

std::vector<float> hum(double seconds, double dbfs, double hertz) {
    std::vector<float> out(samplesFor(seconds));
    const double peak = amplitudeFor(dbfs) * std::numbers::sqrt2;
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<float>(peak * std::sin(2.0 * std::numbers::pi * hertz * static_cast<double>(i) / kRate));
    }
    return out;
}

// Noise shaped like syllables (about four a second, each rising and falling),
// scaled so that its RMS is `dbfs`.
std::vector<float> speechLike(double seconds, double dbfs, std::uint32_t seed = 11) {
    std::vector<float> out = noise(seconds, 0.0, seed);
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        out[i] *= static_cast<float>(std::abs(std::sin(std::numbers::pi * 4.0 * t)));
    }
    const float scale = amplitudeFor(dbfs) / audioRMS(out);
    for (auto& sample : out) sample *= scale;
    return out;
}

std::vector<float> silence(double seconds) { return std::vector<float>(samplesFor(seconds), 0.0f); }

std::vector<float> concat(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// `under` with `over` added from `atSeconds` on.
std::vector<float> overlay(std::vector<float> under, const std::vector<float>& over, double atSeconds = 0.0) {
    const size_t from = samplesFor(atSeconds);
    for (size_t i = 0; i < over.size() && from + i < under.size(); ++i) under[from + i] += over[i];
    return under;
}

TEST(SpeechGateTest, FindsSpeechInWindowsThatHoldItAndNothingInThoseThatDoNot) {
    std::vector<float> click = silence(10.0);
    for (size_t i = 0; i < 80; ++i) click[samplesFor(5.0) + i] = 0.3f;  // 5 ms
    struct Case {
        std::string name;
        std::vector<float> samples;
        bool speech;
    };
    const std::vector<Case> cases = {
        {"digital silence", silence(30.0), false},
        {"low noise at -70 dBFS", noise(30.0, -70.0), false},
        {"room noise at -50 dBFS", noise(30.0, -50.0), false},
        {"50 Hz hum at -30 dBFS", hum(30.0, -30.0, 50.0), false},
        {"60 Hz hum at -30 dBFS over room noise", overlay(noise(30.0, -55.0), hum(30.0, -30.0, 60.0)), false},
        {"a single click", click, false},
        {"speech at -20 dBFS", speechLike(30.0, -20.0), true},
        {"speech at -40 dBFS over low noise", overlay(noise(30.0, -70.0), speechLike(20.0, -40.0), 5.0), true},
        {"speech at -40 dBFS over 50 Hz hum at -55 dBFS",
         overlay(hum(30.0, -55.0, 50.0), speechLike(10.0, -40.0), 10.0), true},
        {"speech at -50 dBFS in digital silence", concat({silence(10.0), speechLike(5.0, -50.0), silence(15.0)}), true},
        {"a short word between long pauses", overlay(noise(30.0, -65.0), speechLike(0.3, -40.0), 14.0), true},
        {"speech only in the first half second", concat({speechLike(0.5, -35.0), silence(29.5)}), true},
        {"speech only in the last half second", concat({noise(29.5, -70.0), speechLike(0.5, -35.0)}), true},
        {"nothing at all", {}, false},
        // The voice-like stand-in other tests use for speech passes, and a
        // steady tone at the same level does not.
        {"syllables at -20 dBFS", testing::syllableBursts(30.0, amplitudeFor(-20.0)), true},
        {"syllables at -50 dBFS over low noise",
         overlay(noise(30.0, -75.0), testing::syllableBursts(30.0, amplitudeFor(-50.0))), true},
        {"a tenth of a second of a syllable", testing::syllableBursts(0.1, amplitudeFor(-20.0)), true},
        {"a steady 300 Hz tone at -20 dBFS", hum(30.0, -20.0, 300.0), false},
    };
    for (const auto& c : cases) EXPECT_EQ(mayHoldSpeech(c.samples), c.speech) << c.name;
}

TEST(SpeechGateTest, OpensAfterTheAttackAndClosesOnlyAfterTheHangTime) {
    SpeechGateSettings settings;  // 60 ms to open, 800 ms to close
    SpeechGate gate(-70.0f, settings);
    // Two loud frames are not enough; the third opens it.
    EXPECT_FALSE(gate.frame(-40.0f));
    EXPECT_FALSE(gate.frame(-40.0f));
    EXPECT_TRUE(gate.frame(-40.0f));
    // A pause between words (0.5 s back at the floor) keeps it open.
    for (int i = 0; i < 25; ++i) EXPECT_TRUE(gate.frame(-70.0f)) << "frame " << i << " of the pause";
    EXPECT_TRUE(gate.frame(-40.0f));
    // 0.8 s at the floor closes it, on the last frame of the hang time.
    for (int i = 0; i < 39; ++i) EXPECT_TRUE(gate.frame(-70.0f)) << "frame " << i << " of the silence";
    EXPECT_FALSE(gate.frame(-70.0f));
    // Between the two thresholds it neither opens nor, once open, closes
    // (until the floor has crept up to a level that stays).
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(gate.frame(-64.0f));
    for (int i = 0; i < 3; ++i) gate.frame(-40.0f);
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(gate.frame(-64.0f)) << "frame " << i << " between the thresholds";
    bool closed = false;
    for (int i = 0; i < 100 && !closed; ++i) closed = !gate.frame(-64.0f);
    EXPECT_TRUE(closed);
}

TEST(SpeechGateTest, ASteadyNoiseBecomesTheFloorAndSpeechAboveItStillOpens) {
    SpeechGate gate(-90.0f);
    // A fan starts: the gate opens at first, then the floor rises to the fan
    // and the gate closes.
    bool closedAgain = false;
    for (int frame = 0; frame < 30 * 50; ++frame) {
        if (!gate.frame(-45.0f) && frame > 10) {
            closedAgain = true;
            break;
        }
    }
    EXPECT_TRUE(closedAgain);
    EXPECT_NEAR(gate.floorDb(), -45.0f, 4.5f);
    for (int frame = 0; frame < 30 * 50; ++frame) gate.frame(-45.0f);
    EXPECT_FALSE(gate.isOpen());
    // Speech 15 dB above the fan opens it.
    for (int frame = 0; frame < 5; ++frame) gate.frame(-30.0f);
    EXPECT_TRUE(gate.isOpen());
}

TEST(SpeechGateTest, FrameLevelsAreDecibelsOfEachTwentyMilliseconds) {
    std::vector<float> samples = concat({silence(0.02), std::vector<float>(samplesFor(0.02), 0.1f)});
    samples.push_back(1.0f);  // a last, short frame
    const auto levels = frameLevels(samples);
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_FLOAT_EQ(levels[0], -120.0f);
    EXPECT_NEAR(levels[1], -20.0f, 1e-3);
    EXPECT_NEAR(levels[2], 0.0f, 1e-3);
}

}  // namespace
}  // namespace quillmere

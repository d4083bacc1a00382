#include "samples/ChannelEnergy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quillmere {
namespace {

TEST(ChannelEnergyTest, RmsOfASpanCountsTheWholeFramesItTouches) {
    // 1 s of silence, 1 s at 0.1, 1 s of silence.
    std::vector<float> samples(48'000, 0.0f);
    std::fill(samples.begin() + 16'000, samples.begin() + 32'000, 0.1f);
    const ChannelEnergy energy(samples);
    struct Case {
        double start;
        double end;
        float expected;
    };
    const Case cases[] = {
        {1.0, 2.0, 0.1f},
        {0.0, 1.0, 0.0f},
        {0.5, 1.5, 0.1f / std::sqrt(2.0f)},      // half of it loud
        {1.995, 2.005, 0.1f / std::sqrt(2.0f)},  // touches one loud and one silent frame
        {2.5, 3.5, 0.0f},                        // past the end counts as silence
        {1.5, 1.5, 0.0f},                        // empty
        {-1.0, 1.5, 0.1f / std::sqrt(3.0f)},     // before the start is clamped to it: 0-1.5 s
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(energy.rms(c.start, c.end), c.expected, 1e-4) << c.start << "-" << c.end;
    }
    EXPECT_DOUBLE_EQ(energy.durationSeconds(), 3.0);
    EXPECT_EQ(ChannelEnergy().rms(0.0, 1.0), 0.0f);
}

TEST(ChannelEnergyTest, LowBandShareIsTheEnergyBelowAboutAHundredHertz) {
    auto tone = [](double hertz) {
        std::vector<float> samples(16'000);
        for (size_t i = 0; i < samples.size(); ++i) {
            samples[i] =
                0.1f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * hertz * static_cast<double>(i) / 16'000.0));
        }
        return samples;
    };
    struct Case {
        double hertz;
        float atLeast;
        float atMost;
    };
    const Case cases[] = {
        {45.0, 0.5f, 1.0f},    // a kick drum, a bass line
        {130.0, 0.1f, 0.5f},   // a low voice's pitch, partly
        {300.0, 0.0f, 0.02f},  // the voice's formants and above
        {1'000.0, 0.0f, 0.001f},
    };
    for (const auto& c : cases) {
        const float share = ChannelEnergy(tone(c.hertz)).lowBandShare(0.2, 1.0);
        EXPECT_GE(share, c.atLeast) << c.hertz << " Hz";
        EXPECT_LE(share, c.atMost) << c.hertz << " Hz";
    }
    EXPECT_EQ(ChannelEnergy(std::vector<float>(16'000, 0.0f)).lowBandShare(0.0, 1.0), 0.0f);
    EXPECT_EQ(ChannelEnergy(tone(45.0)).lowBandShare(0.5, 0.5), 0.0f);
    EXPECT_EQ(ChannelEnergy(tone(45.0)).lowBandShare(2.0, 3.0), 0.0f);  // past the end
    EXPECT_EQ(ChannelEnergy().lowBandShare(0.0, 1.0), 0.0f);
}

TEST(ChannelEnergyTest, SpreadIsTheQuietestAndLoudestWindowInTheSpan) {
    // 1 s at 0.01, 0.5 s at 0.1, 0.5 s of silence.
    std::vector<float> samples(32'000, 0.0f);
    std::fill(samples.begin(), samples.begin() + 16'000, 0.01f);
    std::fill(samples.begin() + 16'000, samples.begin() + 24'000, 0.1f);
    const ChannelEnergy energy(samples);
    struct Case {
        double start;
        double end;
        double window;
        float quietest;
        float loudest;
    };
    const Case cases[] = {
        {0.0, 1.0, 0.05, 0.01f, 0.01f}, {0.0, 2.0, 0.05, 0.0f, 0.1f},
        {0.9, 1.1, 0.05, 0.01f, 0.1f},  {0.0, 0.02, 0.05, 0.01f, 0.01f},  // shorter than a window: one window
        {1.9, 5.0, 0.05, 0.0f, 0.0f},                                     // past the samples nothing counts
        {3.0, 4.0, 0.05, 0.0f, 0.0f},   {-1.0, 0.5, 0.05, 0.01f, 0.01f},
    };
    for (const auto& c : cases) {
        const auto spread = energy.spread(c.start, c.end, c.window);
        EXPECT_NEAR(spread.quietest, c.quietest, 1e-4) << c.start << "-" << c.end;
        EXPECT_NEAR(spread.loudest, c.loudest, 1e-4) << c.start << "-" << c.end;
    }
    EXPECT_EQ(ChannelEnergy().spread(0.0, 1.0, 0.05).loudest, 0.0f);
}

}  // namespace
}  // namespace quillmere

#include "audio/StreamMixer.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillmere {
namespace {

std::vector<float> constant(size_t count, float value) { return std::vector<float>(count, value); }

TEST(StreamMixerTest, OneInputPassesStraightThrough) {
    StreamMixer mixer(100);
    mixer.open(1);
    EXPECT_EQ(mixer.push(1, constant(7, 0.25f)), constant(7, 0.25f));
    EXPECT_TRUE(mixer.drain().empty());
}

TEST(StreamMixerTest, InputsAreSummedOnceBothDeliveredAndNothingIsLostOrDoubled) {
    StreamMixer mixer(1000);
    mixer.open(1);
    mixer.open(2);
    std::vector<float> out;
    auto add = [&](std::vector<float> mixed) { out.insert(out.end(), mixed.begin(), mixed.end()); };
    add(mixer.push(1, constant(300, 0.1f)));
    EXPECT_TRUE(out.empty()) << "waits for the other input";
    add(mixer.push(2, constant(200, 0.2f)));
    ASSERT_EQ(out.size(), 200u);
    add(mixer.push(2, constant(150, 0.2f)));
    add(mixer.drain());
    // 300 from the first and 350 from the second: 350 samples, the first 300 summed.
    ASSERT_EQ(out.size(), 350u);
    EXPECT_FLOAT_EQ(out[0], 0.3f);
    EXPECT_FLOAT_EQ(out[299], 0.3f);
    EXPECT_FLOAT_EQ(out[300], 0.2f);
}

TEST(StreamMixerTest, AStalledInputNeverHoldsTheMixBackMoreThanTheLagAllowed) {
    StreamMixer mixer(50);
    mixer.open(1);
    mixer.open(2);  // never delivers
    size_t total = 0;
    for (int i = 0; i < 10; ++i) total += mixer.push(1, constant(40, 0.5f)).size();
    EXPECT_EQ(total, 400u - 50u);
    // When it does deliver, the stretch already counted as silence is
    // dropped (up to the lag), so it does not shift against the other.
    std::vector<float> late = mixer.push(2, constant(60, 0.25f));
    std::vector<float> rest = mixer.drain();
    late.insert(late.end(), rest.begin(), rest.end());
    ASSERT_EQ(late.size(), 50u);
    EXPECT_FLOAT_EQ(late.front(), 0.75f);
}

TEST(StreamMixerTest, AClosedInputHandsOverWhatItHeldAndNoLongerHoldsTheMixBack) {
    StreamMixer mixer(1000);
    mixer.open(1);
    mixer.open(2);
    EXPECT_TRUE(mixer.push(1, constant(100, 0.1f)).empty());
    mixer.close(2);  // moved away before it delivered anything
    EXPECT_EQ(mixer.push(1, constant(10, 0.1f)).size(), 110u);

    // The old output closes with samples still held: they come out with the new one's.
    mixer.open(3);
    EXPECT_EQ(mixer.push(1, constant(20, 0.1f)).size(), 0u);
    mixer.close(1);
    std::vector<float> out = mixer.push(3, constant(30, 0.2f));
    ASSERT_EQ(out.size(), 30u);
    EXPECT_FLOAT_EQ(out[0], 0.3f);
    EXPECT_FLOAT_EQ(out[25], 0.2f);
}

TEST(StreamMixerTest, TheSumIsClippedAndUnknownInputsAreIgnored) {
    StreamMixer mixer(10);
    mixer.open(1);
    mixer.open(2);
    EXPECT_TRUE(mixer.push(9, constant(5, 1.0f)).empty());
    mixer.push(1, constant(4, 0.8f));
    const std::vector<float> out = mixer.push(2, constant(4, 0.8f));
    EXPECT_EQ(out, constant(4, 1.0f));
}

}  // namespace
}  // namespace quillmere

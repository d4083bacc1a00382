#include "audio/OutputChoice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere {
namespace {

const std::vector<OutputSink> kSinks{
    {1, "speakers", "Speakers", false}, {2, "headset", "Headset", true}, {3, "hdmi", "HDMI", false}};

OutputStreamInfo stream(std::uint32_t sink, pid_t pid, std::string role = {}) {
    return {sink, AudioPlaybackStream{pid, "Playback", std::move(role), "app"}};
}

CallStreamMatcher processIs(pid_t pid) {
    return [pid](const AudioPlaybackStream& each) { return each.processId == pid; };
}

TEST(OutputChoiceTest, ChoosesWhereTheCallPlaysOrElseEveryOutput) {
    struct Case {
        const char* name;
        std::vector<OutputStreamInfo> streams;
        CallStreamMatcher matcher;
        std::vector<std::uint32_t> previous;
        std::vector<std::uint32_t> expected;
        bool followsCall;
    };
    const std::vector<Case> cases{
        {"the call's stream on the headset, music on the speakers",
         {stream(1, 50), stream(2, 42, "phone")},
         processIs(42),
         {},
         {2},
         true},
        {"the call on two outputs", {stream(3, 42), stream(1, 42)}, processIs(42), {}, {3, 1}, true},
        {"the call's stream not found: every output, the default first then those playing",
         {stream(1, 50)},
         processIs(42),
         {},
         {1, 2, 3},
         false},
        {"no call known (a manual start)", {stream(2, 42)}, nullptr, {}, {1, 2, 3}, false},
        {"the call's stream paused for a moment: its output is kept", {}, processIs(42), {2}, {2}, true},
        {"its output went away while paused: every output", {}, processIs(42), {7}, {1, 2, 3}, false},
        {"a stream on an output that no longer exists counts for nothing",
         {stream(9, 42)},
         processIs(42),
         {},
         {1, 2, 3},
         false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const OutputChoice choice = chooseOutputs(kSinks, each.streams, "speakers", each.matcher, each.previous, 16);
        EXPECT_EQ(choice.sinks, each.expected);
        EXPECT_EQ(choice.followsCall, each.followsCall);
        EXPECT_EQ(choice.leftOut, 0u);
    }
}

TEST(OutputChoiceTest, AVirtualMicrophonesFeedIsNoOutputUnlessTheCallPlaysThere) {
    std::vector<OutputSink> sinks = kSinks;
    sinks[1].feedsInput = true;
    EXPECT_EQ(chooseOutputs(sinks, {}, "speakers", nullptr, {}, 16).sinks, (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(chooseOutputs(sinks, {stream(2, 42)}, "speakers", processIs(42), {}, 16).sinks,
              (std::vector<std::uint32_t>{2}));
}

TEST(OutputChoiceTest, FiftyOutputsAreCappedKeepingTheDefaultAndThosePlaying) {
    std::vector<OutputSink> sinks;
    for (std::uint32_t i = 0; i < 50; ++i) {
        sinks.push_back({i, "sink" + std::to_string(i), "Sink " + std::to_string(i), i == 40 || i == 45});
    }
    const OutputChoice choice = chooseOutputs(sinks, {}, "sink30", nullptr, {}, 16);
    ASSERT_EQ(choice.sinks.size(), 16u);
    EXPECT_EQ(choice.leftOut, 34u);
    EXPECT_EQ(choice.sinks[0], 30u);
    EXPECT_EQ(choice.sinks[1], 40u);
    EXPECT_EQ(choice.sinks[2], 45u);
    EXPECT_EQ(choice.sinks[3], 0u);
}

TEST(OutputChoiceTest, DescriptionsNameTheDevices) {
    EXPECT_EQ(describeOutputs({"Headset"}, true), "Headset");
    EXPECT_EQ(describeOutputs({"Speakers", "Headset"}, false), "All outputs: Speakers, Headset");
    EXPECT_EQ(describeOutputs({"A", "B", "C", "D", "E"}, false), "All outputs: A, B, C and 2 more");
    EXPECT_EQ(describeOutputs({}, false), "");
}

}  // namespace
}  // namespace quillmere

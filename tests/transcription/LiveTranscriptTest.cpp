// The live transcript in virtual time: segment intake and the preview throttle.

#include "transcription/LiveTranscript.h"

#include "platform/VirtualMainLoop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Sets only the text, speaker, preview flag and timestamp; the channel follows the speaker, system
// for others and mic otherwise. The id is left as TranscriptSegment defaults it.
TranscriptSegment segment(std::string text, SpeakerLabel speaker, bool isPreview = false, double timestamp = 0.0) {
    TranscriptSegment s;
    s.text = std::move(text);
    s.speaker = speaker;
    s.isPreview = isPreview;
    s.timestamp = timestamp;
    s.channel = speaker == SpeakerLabel::others() ? AudioChannel::system : AudioChannel::mic;
    return s;
}

std::vector<std::string> texts(const std::vector<TranscriptSegment>& segments) {
    std::vector<std::string> result;
    for (const auto& s : segments) result.push_back(s.text);
    return result;
}

// The loop is declared before the transcript, so it exists when the transcript is built on it, and
// virtual time only moves when a test advances it.
class LiveTranscriptTest : public ::testing::Test {
protected:
    VirtualMainLoop loop;
    LiveTranscript transcript{loop};
};

// The second final's timestamp of 5.0 is dropped: the merged segment keeps the first final's id
// and time 0.0.
TEST_F(LiveTranscriptTest, ConsecutiveFinalsOfOneSpeakerBecomeOneSegmentWithTheFirstIdAndTime) {
    const auto first = segment("Hello there.", SpeakerLabel::you(), false, 0.0);
    const auto second = segment("How are you?", SpeakerLabel::you(), false, 5.0);
    transcript.handleSegmentTranscribed(first);
    transcript.handleSegmentTranscribed(second);

    ASSERT_EQ(transcript.segments().size(), 1u);
    EXPECT_EQ(transcript.segments()[0].text, "Hello there. How are you?");
    EXPECT_EQ(transcript.segments()[0].id, first.id);
    EXPECT_EQ(transcript.segments()[0].timestamp, 0.0);
    EXPECT_FALSE(transcript.segments()[0].isPreview);
}

TEST_F(LiveTranscriptTest, FinalsOfAnotherSpeakerArePlacedAfterAPreviewThatStaysWhereItIs) {
    struct Case {
        const char* name;
        SpeakerLabel finalSpeaker;
        std::vector<std::string> expected;
    };
    // In both cases the preview keeps index 1. A final of the same speaker merges into index 0
    // behind it, and a final of another speaker goes to the end.
    const Case cases[] = {
        {"same speaker merges into the last final", SpeakerLabel::you(), {"one two", "preview"}},
        {"other speaker is appended", SpeakerLabel::others(), {"one", "preview", "two"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is shared by both cases, so the segments are cleared before each case.
        transcript.setSegments({});
        transcript.handleSegmentTranscribed(segment("one", SpeakerLabel::you()));
        const auto preview = segment("preview", SpeakerLabel::you(), true, 5.0);
        transcript.handleSegmentTranscribed(preview);
        transcript.handleSegmentTranscribed(segment("two", c.finalSpeaker, false, 5.0));
        EXPECT_EQ(texts(transcript.segments()), c.expected);
        EXPECT_EQ(transcript.segments()[1].id, preview.id);
    }
}

TEST_F(LiveTranscriptTest, EachChangeOfTheLiveTranscriptSaysWhereItBegins) {
    std::vector<size_t> from;
    auto subscription = transcript.observe([&](const LiveTranscript::Property& p) {
        // changedFrom is read inside the notification, so each entry is the first index touched by
        // that one change.
        if (p == LiveTranscript::Property::segments) from.push_back(transcript.changedFrom());
    });
    transcript.handleSegmentTranscribed(segment("one", SpeakerLabel::you()));  // appended at 0
    auto preview = segment("pre", SpeakerLabel::you(), true, 5.0);
    transcript.handleSegmentTranscribed(preview);                                // appended at 1
    transcript.handleSegmentTranscribed(segment("two", SpeakerLabel::you()));    // merged into 0
    transcript.handleSegmentTranscribed(segment("hi", SpeakerLabel::others()));  // appended at 2
    preview.isPreview = false;
    transcript.handleSegmentUpdated(preview);  // replaced at 1
    transcript.setSegments({});                // everything
    // The merge reports 0 because the merged segment sits at index 0. Clearing the segments
    // reports 0 because every index is affected.
    EXPECT_THAT(from, ElementsAre(0u, 1u, 0u, 2u, 1u, 0u));
}

TEST_F(LiveTranscriptTest, FivePreviewUpdatesInAFractionOfASecondShowTheFirstAtOnceAndOnlyTheNewestAtTheNextTick) {
    std::vector<std::vector<std::string>> shown;
    auto subscription = transcript.observe([&](const LiveTranscript::Property& p) {
        if (p == LiveTranscript::Property::segments) shown.push_back(texts(transcript.segments()));
    });
    auto preview = segment("", SpeakerLabel::you(), true);
    // The five updates reuse one preview id and come 75 ms apart, spanning 300 ms in total.
    for (int i = 1; i <= 5; ++i) {
        preview.text = "update " + std::to_string(i);
        transcript.handleSegmentUpdated(preview);
        if (i < 5) loop.advance(75ms);
    }
    // Only the first update is shown at once; updates 2 to 5 are held while the throttle runs.
    EXPECT_THAT(shown, ElementsAre(ElementsAre("update 1")));
    // 4 × 75 ms + 700 ms = 1.0 s after the first update. By then the throttle has shown only the
    // newest held text, and updates 2 to 4 never appear.
    loop.advance(700ms);  // 1.0 s after the first
    EXPECT_THAT(shown, ElementsAre(ElementsAre("update 1"), ElementsAre("update 5")));
    loop.advance(3s);  // nothing pending: the ticks change nothing
    EXPECT_EQ(shown.size(), 2u);
    // The throttle keeps ticking while nothing is pending; only a final or a cancel stops it.
    EXPECT_TRUE(transcript.isPreviewThrottleRunning());

    // The final version ends the throttle and replaces the preview at once.
    auto finalSegment = preview;
    finalSegment.isPreview = false;
    finalSegment.text = "final text";
    transcript.handleSegmentUpdated(finalSegment);
    EXPECT_FALSE(transcript.isPreviewThrottleRunning());
    EXPECT_THAT(texts(transcript.segments()), ElementsAre("final text"));
}

TEST_F(LiveTranscriptTest, CancellingTheThrottleDropsThePendingPreview) {
    auto preview = segment("first", SpeakerLabel::you(), true);
    transcript.handleSegmentUpdated(preview);
    preview.text = "second";
    transcript.handleSegmentUpdated(preview);
    // "second" is still held by the throttle when it is cancelled, so no later tick shows it.
    transcript.cancelPreviewThrottle();
    loop.advance(3s);
    EXPECT_THAT(texts(transcript.segments()), ElementsAre("first"));
    EXPECT_FALSE(transcript.isPreviewThrottleRunning());
}

TEST_F(LiveTranscriptTest, SegmentsOfAResumedMeetingFollowItsEarlierPart) {
    // The segments set here come before the offset is set; only segments received afterwards are
    // shifted.
    transcript.setSegments({segment("Earlier.", SpeakerLabel::you(), false, 0.0)});
    transcript.setTimeOffset(90.0);
    transcript.handleSegmentTranscribed(segment("Later.", SpeakerLabel::others(), false, 2.5));
    auto preview = segment("pre", SpeakerLabel::you(), true, 4.0);
    transcript.handleSegmentUpdated(preview);
    ASSERT_EQ(transcript.segments().size(), 3u);
    // A final at 2.5 s lands at 90 + 2.5 = 92.5, and a preview at 4.0 s lands at 94.0.
    EXPECT_DOUBLE_EQ(transcript.segments()[1].timestamp, 92.5);
    EXPECT_DOUBLE_EQ(transcript.segments()[2].timestamp, 94.0);
}

}  // namespace
}  // namespace quillmere

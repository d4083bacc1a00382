// The application state in virtual time: segment intake, the preview
// throttle, resuming and renaming the recording.

#include "app/AppTestHarness.h"

#include "platform/FileSystem.h"
#include "platform/Log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace quillmere::testing {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> texts(const std::vector<TranscriptSegment>& segments) {
    std::vector<std::string> result;
    for (const auto& s : segments) result.push_back(s.text);
    return result;
}

class AppStateTest : public ::testing::Test {
protected:
    AppHarness h;
    AppState& app = h.app;
};

// --- Segment intake ----------------------------------------------------------------

TEST_F(AppStateTest, ConsecutiveFinalsOfOneSpeakerBecomeOneSegmentWithTheFirstIdAndTime) {
    const auto first = AppHarness::segment("Hello there.", SpeakerLabel::you(), false, 0.0);
    const auto second = AppHarness::segment("How are you?", SpeakerLabel::you(), false, 5.0);
    app.handleSegmentTranscribed(first);
    app.handleSegmentTranscribed(second);

    ASSERT_EQ(app.liveSegments().size(), 1u);
    EXPECT_EQ(app.liveSegments()[0].text, "Hello there. How are you?");
    EXPECT_EQ(app.liveSegments()[0].id, first.id);
    EXPECT_EQ(app.liveSegments()[0].timestamp, 0.0);
    EXPECT_FALSE(app.liveSegments()[0].isPreview);
}

TEST_F(AppStateTest, FinalsOfAnotherSpeakerArePlacedAfterAPreviewThatStaysWhereItIs) {
    struct Case {
        const char* name;
        SpeakerLabel finalSpeaker;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"same speaker merges into the last final", SpeakerLabel::you(), {"one two", "preview"}},
        {"other speaker is appended", SpeakerLabel::others(), {"one", "preview", "two"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.setLiveSegments({});
        app.handleSegmentTranscribed(AppHarness::segment("one", SpeakerLabel::you()));
        const auto preview = AppHarness::segment("preview", SpeakerLabel::you(), true, 5.0);
        app.handleSegmentTranscribed(preview);
        app.handleSegmentTranscribed(AppHarness::segment("two", c.finalSpeaker, false, 5.0));
        EXPECT_EQ(texts(app.liveSegments()), c.expected);
        EXPECT_EQ(app.liveSegments()[1].id, preview.id);
    }
}

TEST_F(AppStateTest, EachChangeOfTheLiveTranscriptSaysWhereItBegins) {
    std::vector<size_t> from;
    auto subscription = app.observe([&](const AppState::Property& p) {
        if (p == AppState::Property::liveSegments) from.push_back(app.liveSegmentsChangedFrom());
    });
    app.handleSegmentTranscribed(AppHarness::segment("one", SpeakerLabel::you()));  // appended at 0
    auto preview = AppHarness::segment("pre", SpeakerLabel::you(), true, 5.0);
    app.handleSegmentTranscribed(preview);                                            // appended at 1
    app.handleSegmentTranscribed(AppHarness::segment("two", SpeakerLabel::you()));    // merged into 0
    app.handleSegmentTranscribed(AppHarness::segment("hi", SpeakerLabel::others()));  // appended at 2
    preview.isPreview = false;
    app.handleSegmentUpdated(preview);  // replaced at 1
    app.setLiveSegments({});            // everything
    EXPECT_THAT(from, ElementsAre(0u, 1u, 0u, 2u, 1u, 0u));
}

TEST_F(AppStateTest, FivePreviewUpdatesInAFractionOfASecondShowTheFirstAtOnceAndOnlyTheNewestAtTheNextTick) {
    std::vector<std::vector<std::string>> shown;
    auto subscription = app.observe([&](const AppState::Property& p) {
        if (p == AppState::Property::liveSegments) shown.push_back(texts(app.liveSegments()));
    });
    auto preview = AppHarness::segment("", SpeakerLabel::you(), true);
    for (int i = 1; i <= 5; ++i) {
        preview.text = "update " + std::to_string(i);
        app.handleSegmentUpdated(preview);
        if (i < 5) h.loop.advance(75ms);
    }
    EXPECT_THAT(shown, ElementsAre(ElementsAre("update 1")));
    h.loop.advance(700ms);  // 1.0 s after the first
    EXPECT_THAT(shown, ElementsAre(ElementsAre("update 1"), ElementsAre("update 5")));
    h.loop.advance(3s);  // nothing pending: the ticks change nothing
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_TRUE(app.isPreviewThrottleRunning());

    // The final version ends the throttle and replaces the preview at once.
    auto finalSegment = preview;
    finalSegment.isPreview = false;
    finalSegment.text = "final text";
    app.handleSegmentUpdated(finalSegment);
    EXPECT_FALSE(app.isPreviewThrottleRunning());
    EXPECT_THAT(texts(app.liveSegments()), ElementsAre("final text"));
}

TEST_F(AppStateTest, CancellingTheThrottleDropsThePendingPreview) {
    auto preview = AppHarness::segment("first", SpeakerLabel::you(), true);
    app.handleSegmentUpdated(preview);
    preview.text = "second";
    app.handleSegmentUpdated(preview);
    app.cancelPreviewThrottle();
    h.loop.advance(3s);
    EXPECT_THAT(texts(app.liveSegments()), ElementsAre("first"));
    EXPECT_FALSE(app.isPreviewThrottleRunning());
}

TEST_F(AppStateTest, MirrorsTheChunkLoopsStateWhenItChanges) {
    h.loadModels();
    h.chunkLoop.startLoop();
    h.mic.buffer().append(std::vector<float>(170'000, 0.1f));
    bool sawProcessing = false;
    auto subscription = app.observe([&](const AppState::Property& p) {
        if (p == AppState::Property::isTranscribing && app.isTranscribing()) sawProcessing = true;
    });
    h.loop.advance(1s);
    EXPECT_TRUE(sawProcessing);
    EXPECT_FALSE(app.isTranscribing());
    EXPECT_FALSE(app.liveSegments().empty());  // the segment reached the intake
    h.chunkLoop.stopLoop();
}

// --- Meetings ------------------------------------------------------------------------

TEST_F(AppStateTest, ResumeReadsTheFileOfAListedMeetingAndStartsARecordingWithIt) {
    h.loadModels();
    writtenMeeting(h, "Planning", {AppHarness::segment("We start.", SpeakerLabel::you())}, "agenda");
    h.library.loadRecentMeetingsIfNeeded();
    ASSERT_EQ(h.library.recentMeetings().size(), 1u);
    ASSERT_TRUE(h.library.recentMeetings()[0].segments.empty());

    app.resumeMeeting(h.library.recentMeetings()[0]);
    EXPECT_EQ(app.recordingState(), RecordingState::recording);
    ASSERT_TRUE(app.currentMeeting());
    EXPECT_EQ(app.currentMeeting()->title, "Planning");
    EXPECT_THAT(texts(app.liveSegments()), ElementsAre("We start."));
    EXPECT_EQ(app.meetingNotes(), "agenda");
    EXPECT_EQ(app.formattedElapsedTime(), "12:00");

    // A second resume while recording does nothing.
    const auto id = app.currentMeeting()->id;
    app.resumeMeeting(h.library.recentMeetings()[0]);
    EXPECT_EQ(app.currentMeeting()->id, id);
    h.stopAndFinish();
}

TEST_F(AppStateTest, RenamingTheRecordingChangesItsTitleAndItsFileOnceWritten) {
    Meeting meeting = writtenMeeting(h, "Old", {AppHarness::segment("text")}, "");
    app.setCurrentMeeting(meeting);
    app.renameMeeting("New title");
    EXPECT_EQ(app.currentMeeting()->title, "New title");
    EXPECT_EQ(h.storage.parseMetadata(*meeting.outputPath)->title, "New title");

    app.setCurrentMeeting(std::nullopt);
    app.renameMeeting("ignored");  // nothing to rename
    EXPECT_FALSE(app.currentMeeting());
}

TEST_F(AppStateTest, ObserversHearOnlyRealChanges) {
    std::vector<AppState::Property> heard;
    auto subscription = app.observe([&](const AppState::Property& p) { heard.push_back(p); });
    app.setMicLevel(0.5f);
    app.setMicLevel(0.5f);
    app.setWarning("w");
    app.setWarning("w");
    EXPECT_THAT(heard, ElementsAre(AppState::Property::micLevel, AppState::Property::warnings));
}

}  // namespace
}  // namespace quillmere::testing

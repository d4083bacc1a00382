// The application state in virtual time: resuming and renaming the
// recording, its observers; the live transcript wired to the chunk loop.

#include "app/AppTestHarness.h"

#include "platform/FileSystem.h"
#include "platform/Log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace quillmere::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each segment's text in order, so ElementsAre compares only the wording.
std::vector<std::string> texts(const std::vector<TranscriptSegment>& segments) {
    std::vector<std::string> result;
    for (const auto& s : segments) result.push_back(s.text);
    return result;
}

// Each test gets a fresh harness; `app` refers into `h`, which is declared first and so already
// exists when the reference is bound.
class AppStateTest : public ::testing::Test {
protected:
    AppHarness h;
    AppState& app = h.app;
};

// The harness connects the live transcript to the chunk loop as start-up does.
TEST_F(AppStateTest, TheLiveTranscriptMirrorsTheChunkLoopsStateWhenItChanges) {
    h.loadModels();
    h.chunkLoop.startLoop();
    h.speakIntoMicrophone(10.625);
    bool sawProcessing = false;
    auto subscription = h.transcript.observe([&](const LiveTranscript::Property& p) {
        // The flag is read inside the notification, because once the advance returns,
        // isTranscribing is false again; only an observer can catch the busy phase.
        if (p == LiveTranscript::Property::isTranscribing && h.transcript.isTranscribing()) sawProcessing = true;
    });
    h.loop.advance(1s);
    EXPECT_TRUE(sawProcessing);
    EXPECT_FALSE(h.transcript.isTranscribing());
    EXPECT_FALSE(h.transcript.segments().empty());  // the segment reached the intake
    // The loop is stopped before the harness is torn down.
    h.chunkLoop.stopLoop();
}

// --- Meetings ------------------------------------------------------------------------

TEST_F(AppStateTest, ResumeReadsTheFileOfAListedMeetingAndStartsARecordingWithIt) {
    h.loadModels();
    writtenMeeting(h, "Planning", {AppHarness::segment("We start.", SpeakerLabel::you())}, "agenda");
    h.library.loadRecentMeetingsIfNeeded();
    ASSERT_EQ(h.library.recentMeetings().size(), 1u);
    // A listed meeting carries no segments, so the resumed segments and notes below can only come
    // from reading its file.
    ASSERT_TRUE(h.library.recentMeetings()[0].segments.empty());

    app.resumeMeeting(h.library.recentMeetings()[0]);
    EXPECT_EQ(app.recordingState(), RecordingState::recording);
    ASSERT_TRUE(app.currentMeeting());
    EXPECT_EQ(app.currentMeeting()->title, "Planning");
    EXPECT_THAT(texts(h.transcript.segments()), ElementsAre("We start."));
    EXPECT_EQ(app.meetingNotes(), "agenda");
    // 12:00 follows from writtenMeeting's twelve-minute span between start and end.
    EXPECT_EQ(app.formattedElapsedTime(), "12:00");

    // A second resume while recording does nothing.
    const auto id = app.currentMeeting()->id;
    // An unchanged id shows that the second resume was ignored.
    app.resumeMeeting(h.library.recentMeetings()[0]);
    EXPECT_EQ(app.currentMeeting()->id, id);
    // Returns to idle so the harness ends without a recording under way.
    h.stopAndFinish();
}

// A meeting goes to the trash, its undo is offered for ten seconds, and the
// meeting being resumed cannot go at all.
TEST_F(AppStateTest, AMeetingMovedToTheTrashCanBeUndoneForTenSeconds) {
    h.loadModels();
    const Meeting planning = writtenMeeting(h, "Planning", {AppHarness::segment("We start.")}, "");
    const Meeting review = writtenMeeting(h, "Review", {AppHarness::segment("Looks good.")}, "");
    h.library.loadRecentMeetingsIfNeeded();
    ASSERT_EQ(h.library.meetings().size(), 2u);

    app.resumeMeeting(*h.library.meetingAt(*planning.outputPath));
    ASSERT_EQ(app.recordingState(), RecordingState::recording);
    app.moveMeetingToTrash(*h.library.meetingAt(*planning.outputPath));
    // Lets the refusal, posted through the loop, arrive.
    h.loop.runUntilIdle(1min);
    ASSERT_TRUE(app.errorMessage());
    EXPECT_THAT(*app.errorMessage(), HasSubstr("is being recorded"));
    EXPECT_TRUE(std::filesystem::exists(*planning.outputPath));
    EXPECT_FALSE(app.undoableTrash());
    h.stopAndFinish();
    // Clears the refusal, so the check after the undo sees only errors from that undo.
    app.setErrorMessage(std::nullopt);

    ASSERT_NE(h.library.meetingAt(*review.outputPath), nullptr);
    app.moveMeetingToTrash(*h.library.meetingAt(*review.outputPath));
    // Ten milliseconds let the file work, queued on the loop because the harness has no file
    // worker, move the file.
    h.loop.advance(10ms);
    ASSERT_TRUE(app.undoableTrash()) << app.errorMessage().value_or("no error") << " "
                                     << toString(app.recordingState());
    EXPECT_EQ(app.undoableTrash()->title, "Review");
    EXPECT_FALSE(std::filesystem::exists(*review.outputPath));
    EXPECT_EQ(h.library.meetingAt(*review.outputPath), nullptr);
    h.loop.advance(AppState::kTrashUndoTime);
    EXPECT_FALSE(app.undoableTrash()) << "the offer ends";
    EXPECT_FALSE(std::filesystem::exists(*review.outputPath)) << "the file stays in the trash";

    // With Review in the trash, the remaining entry is Planning, the meeting resumed earlier and
    // now stopped.
    ASSERT_FALSE(h.library.meetings().empty());
    const Meeting resumed = h.library.meetings().front();
    app.moveMeetingToTrash(resumed);
    h.loop.advance(10ms);
    ASSERT_TRUE(app.undoableTrash());
    // One second before the offer ends, the undo is still allowed; it brings the file and its
    // library entry back.
    h.loop.advance(AppState::kTrashUndoTime - 1s);
    app.undoMoveToTrash();
    h.loop.advance(10ms);
    EXPECT_FALSE(app.undoableTrash());
    EXPECT_FALSE(app.errorMessage());
    EXPECT_TRUE(std::filesystem::exists(*resumed.outputPath));
    EXPECT_NE(h.library.meetingAt(*resumed.outputPath), nullptr);
}

TEST_F(AppStateTest, RenamingTheRecordingChangesItsTitleAndItsFileOnceWritten) {
    Meeting meeting = writtenMeeting(h, "Old", {AppHarness::segment("text")}, "");
    app.setCurrentMeeting(meeting);
    app.renameMeeting("New title");
    EXPECT_EQ(app.currentMeeting()->title, "New title");
    // The rename reaches the written file's metadata as well as the in-memory title.
    EXPECT_EQ(h.storage.parseMetadata(*meeting.outputPath)->title, "New title");

    app.setCurrentMeeting(std::nullopt);
    app.renameMeeting("ignored");  // nothing to rename
    EXPECT_FALSE(app.currentMeeting());
}

// The setters notify only when the value changes, so each repeated identical call adds nothing:
// two calls of each kind give one entry each.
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

// The recording coordinator in virtual time with fake captures: start,
// refusals, the capture start-up and a side that is missing, pause and
// resume, the timers, stop, export and clean-up. The health check, the output
// device and the chosen microphone have the capture supervisor's tests.

#include "app/AppTestHarness.h"
#include "audio/AudioFileDecoder.h"
#include "recorder/AutosaveRecovery.h"
#include "recorder/SpoolRecovery.h"
#include "samples/AudioRMS.h"
#include "transcripts/TranscriptMarkdown.h"

#include "model/DurationText.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

namespace quillmere::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class RecordingCoordinatorTest : public ::testing::Test {
protected:
    // Loads a model before each test, because a start without one is refused, as the model test
    // below shows.
    void SetUp() override { h.loadModels(); }

    // Collects log records so that tests can clear the sink and then look for the coordinator's
    // error records.
    ScopedLogCapture capture;
    AppHarness h;
    AppState& app = h.app;
    // Aliases into the harness; they stay valid because the harness is a member declared before
    // them.
    RecordingCoordinator& coordinator = h.coordinator;
};

// With an empty title, the coordinator builds one from the virtual start time, shows the window on
// the live recording, plays a sound and reports the start.
TEST_F(RecordingCoordinatorTest, AStartWithoutATitleNamesTheMeetingAfterItsStartTime) {
    std::vector<Meeting> started;
    coordinator.onRecordingStarted = [&](const Meeting& m) { started.push_back(m); };
    coordinator.startRecording("", std::nullopt);

    ASSERT_TRUE(app.currentMeeting());
    // The virtual clock starts at januaryFifteenth(), which gives the "Jan 15, 2:05 PM" part of
    // the title.
    EXPECT_EQ(app.currentMeeting()->title, "Meeting — Jan 15, 2:05 PM");
    EXPECT_EQ(app.currentMeeting()->startTime, januaryFifteenth());
    EXPECT_THAT(app.currentMeeting()->tags, ElementsAre("meeting"));
    EXPECT_EQ(app.recordingState(), RecordingState::recording);
    EXPECT_EQ(app.formattedElapsedTime(), "0:00");
    EXPECT_EQ(h.navigation.selectedDestination(), SidebarDestination::liveRecording());
    EXPECT_TRUE(h.navigation.isWindowVisible());
    EXPECT_EQ(h.presentation.shown, 1);
    EXPECT_EQ(h.sound.plays, 1);
    // The output listener exists only while a recording runs; the empty-meeting test checks that
    // the stop removes it.
    EXPECT_TRUE(coordinator.hasOutputListener());
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].id, app.currentMeeting()->id);
    EXPECT_EQ(started[0].title, "Meeting — Jan 15, 2:05 PM");
    EXPECT_TRUE(coordinator.isRecording());
}

TEST_F(RecordingCoordinatorTest, AStartClearsTheBuffersAndTheMessagesAndTakesTheGivenTitle) {
    // Stale samples left in both buffers and old messages must all be cleared by the start, so
    // none of them leaks into the new meeting.
    h.mic.buffer().append(std::vector<float>(1000, 0.5f));
    h.appendSystemAudio(0.1, 0.5f);
    app.setErrorMessage("old error");
    app.setWarning("old warning");
    h.transcript.setSegments({AppHarness::segment("old")});
    app.setMeetingNotes("old notes");
    // A title that is given is used exactly as given.
    coordinator.startRecording("Zoom");
    EXPECT_EQ(app.currentMeeting()->title, "Zoom");
    EXPECT_EQ(h.mic.buffer().sampleCount(), 0);
    EXPECT_EQ(h.system.buffer().sampleCount(), 0);
    EXPECT_FALSE(app.errorMessage());
    EXPECT_TRUE(app.warnings().empty());
    EXPECT_TRUE(h.transcript.segments().empty());
    EXPECT_TRUE(app.meetingNotes().empty());
}

// The microphone starts on the first pass of the loop, and system audio and the chunk loop start
// 1.5 s later.
TEST_F(RecordingCoordinatorTest, MicrophoneFirstThenSystemAudioAfterASecondAndAHalfThenTheLoop) {
    coordinator.startRecording("Standup", std::nullopt);
    h.loop.runPending();
    EXPECT_EQ(h.mic.startCount, 1);
    EXPECT_EQ(h.system.startCount, 0);
    // At 1.4 s the delayed system-audio start has not fired yet.
    h.loop.advance(1400ms);
    EXPECT_EQ(h.system.startCount, 0);
    EXPECT_FALSE(h.chunkLoop.isRunning());
    // The extra 100 ms reaches exactly 1.5 s, when system audio starts and the chunk loop begins.
    h.loop.advance(100ms);
    EXPECT_EQ(h.system.startCount, 1);
    EXPECT_TRUE(h.chunkLoop.isRunning());
    h.stopAndFinish();
}

// A recording detection started for an application records the outputs
// that application's streams play to; one started by hand, every output.
// Where the other side comes from reaches the live panel and the meeting.
TEST_F(RecordingCoordinatorTest, TheOtherSideIsRecordedWhereTheDetectedCallPlaysAndItsDeviceIsKept) {
    // A start by hand leaves callStreams unset, so every output is captured.
    coordinator.startRecording("By hand", std::nullopt);
    EXPECT_FALSE(h.system.callStreams) << "an unknown call: every output";
    h.stopAndFinish();

    // Marks the next recording as one that detection started for Firefox, so its stream filter
    // becomes set.
    h.detection.setAutoStartedByApp(MeetingApp::firefox);
    coordinator.startRecording("Weekly sync", std::nullopt);
    ASSERT_TRUE(h.system.callStreams);
    // This stream belongs to the test's own process, so the filter rejects it even though its
    // names claim to be Firefox.
    EXPECT_FALSE(h.system.callStreams(AudioPlaybackStream{getpid(), "Playback", "phone", "Firefox"}))
        << "told apart by the process, not by the names a stream gives itself";
    // Process id 0 with the meeting's title as a stream name is rejected as well, because names
    // alone never match.
    EXPECT_FALSE(h.system.callStreams(AudioPlaybackStream{0, "Weekly sync", "phone", "Firefox"}));
    EXPECT_EQ(app.otherSideSource(), "");

    // 1.6 s passes the 1.5 s system-audio start, so the output change below reaches a running
    // capture.
    h.loop.advance(1600ms);
    h.system.changeOutputs("Headset");
    h.loop.runPending();
    // After the output change, the device name reaches both the app state and the current meeting.
    EXPECT_EQ(app.otherSideSource(), "Headset");
    ASSERT_TRUE(app.currentMeeting());
    EXPECT_EQ(app.currentMeeting()->otherSideSource, "Headset");
    h.stopAndFinish();
}

// A second start is refused while recording, while paused and while exporting; each refusal keeps
// the first meeting and adds a warning.
TEST_F(RecordingCoordinatorTest, AStartIsRefusedWhileAnotherRecordingRunsOrIsStillBeingFinished) {
    h.startRecording();
    const auto id = app.currentMeeting()->id;
    coordinator.startRecording("Second", std::nullopt);
    EXPECT_EQ(joined(app.warnings()), "A recording is already in progress — stop it before starting a new one");
    EXPECT_EQ(app.currentMeeting()->id, id);

    coordinator.pauseRecording();
    app.clearWarnings();
    coordinator.startRecording("Second", std::nullopt);
    EXPECT_EQ(joined(app.warnings()), "A recording is already in progress — stop it before starting a new one");
    EXPECT_EQ(app.recordingState(), RecordingState::paused);
    EXPECT_EQ(app.currentMeeting()->id, id);

    app.clearWarnings();
    coordinator.stopRecording();
    // A stop moves the state to exporting, not straight to idle; the finishing work runs later on
    // the loop.
    ASSERT_EQ(app.recordingState(), RecordingState::exporting);
    coordinator.startRecording("Third", std::nullopt);
    EXPECT_EQ(joined(app.warnings()), "Please wait — the previous meeting is still being processed");
    EXPECT_EQ(app.recordingState(), RecordingState::exporting);
    EXPECT_EQ(app.currentMeeting()->id, id);
    // Refused starts play no sound, so only the first start counts.
    EXPECT_EQ(h.sound.plays, 1);
    EXPECT_EQ(h.mic.startCount, 1) << "a refused start captures nothing";
    // Draining the loop finishes the export, and the state then returns to idle.
    h.loop.runUntilIdle(1min);
    EXPECT_EQ(app.recordingState(), RecordingState::idle);
}

// A plain test without the fixture, so SetUp never loads a model and the start is refused.
TEST(RecordingCoordinatorModelTest, AStartWithoutAModelIsRefusedWithTheStatesMessage) {
    // Keeps the refusal's log output out of the test output.
    ScopedLogCapture quietLog;
    AppHarness h;
    h.coordinator.startRecording("Standup", std::nullopt);
    EXPECT_EQ(h.app.recordingState(), RecordingState::idle);
    EXPECT_EQ(joined(h.app.warnings()), "Speech model not loaded — download one in Settings");
    // The window is shown even on refusal, so the user sees the warning about the model.
    EXPECT_TRUE(h.navigation.isWindowVisible());
    EXPECT_FALSE(h.app.currentMeeting());
    EXPECT_EQ(h.sound.plays, 0);
    EXPECT_EQ(h.mic.startCount, 0);
}

TEST_F(RecordingCoordinatorTest, TheClockCountsTicksAndStandsStillWhilePaused) {
    // h.startRecording leaves the clock past the 1.6 s start-up, which the arithmetic below counts
    // as already elapsed.
    h.startRecording();
    // 1.6 s plus 65 s minus 1.6 s makes 65 s, which shows as "1:05".
    h.loop.advance(65s - 1600ms);
    EXPECT_EQ(app.formattedElapsedTime(), "1:05");
    coordinator.pauseRecording();
    EXPECT_EQ(app.recordingState(), RecordingState::paused);
    EXPECT_FALSE(h.chunkLoop.isRunning());
    // Forty seconds pass while paused, yet the display still shows "1:05" because paused time is
    // not counted.
    h.loop.advance(40s);
    EXPECT_EQ(app.formattedElapsedTime(), "1:05");
    coordinator.resumeRecording();
    EXPECT_TRUE(h.chunkLoop.isRunning());
    h.loop.advance(5s);
    EXPECT_EQ(app.formattedElapsedTime(), "1:10");
    // Sixty-five seconds before the pause plus 5 s after the resume gives 70.0.
    EXPECT_EQ(coordinator.elapsedTime(), 70.0);

    // Pause outside recording and resume outside paused change nothing.
    coordinator.resumeRecording();
    EXPECT_EQ(app.recordingState(), RecordingState::recording);
    h.stopAndFinish();
    coordinator.pauseRecording();
    EXPECT_EQ(app.recordingState(), RecordingState::idle);
}

// A resumed meeting keeps the earlier title, notes and segments, but gets a new id, no file and no
// end; its clock continues from the earlier length.
TEST_F(RecordingCoordinatorTest, AResumedMeetingTakesItsEarlierTitleNotesAndSegments) {
    Meeting earlier;
    earlier.title = "Planning";
    earlier.startTime = januaryFifteenth() - 2h;
    earlier.endTime = earlier.startTime + 12min;
    earlier.outputPath = h.transcripts() / "earlier.md";
    h.transcript.setSegments({AppHarness::segment("Earlier words.")});
    app.setMeetingNotes("earlier notes");
    // The "ignored" title loses to the earlier meeting's title.
    coordinator.startRecording("ignored", earlier);

    // The earlier end minus its start is 12 minutes, so the clock starts at "12:00".
    EXPECT_EQ(app.formattedElapsedTime(), "12:00");
    ASSERT_TRUE(app.currentMeeting());
    EXPECT_EQ(app.currentMeeting()->title, "Planning");
    EXPECT_NE(app.currentMeeting()->id, earlier.id);
    EXPECT_FALSE(app.currentMeeting()->outputPath);
    EXPECT_FALSE(app.currentMeeting()->endTime);
    EXPECT_EQ(app.currentMeeting()->notes, "earlier notes");
    EXPECT_EQ(h.transcript.segments().size(), 1u);
    h.loop.advance(3s);
    // Three more seconds on the loop give "12:03".
    EXPECT_EQ(app.formattedElapsedTime(), "12:03");
    h.stopAndFinish();
    ASSERT_TRUE(app.currentMeeting()->outputPath);
    // The resumed meeting writes a new file and leaves the earlier one in place.
    EXPECT_NE(*app.currentMeeting()->outputPath, *earlier.outputPath);
    EXPECT_THAT(readFile(*app.currentMeeting()->outputPath).value(), HasSubstr("Earlier words"));
}

// The file of a resumed meeting states the whole meeting: its duration is the
// earlier part plus the new one, and the new words come after the earlier.
TEST_F(RecordingCoordinatorTest, AResumedMeetingsDurationAndTimestampsContinueFromItsEarlierPart) {
    // The table covers three cases: a new meeting, a resumed meeting with a known end, and a
    // resumed meeting whose end is unknown.
    struct Case {
        const char* name;
        std::optional<std::chrono::seconds> earlierPart;  // nullopt: no meeting resumed
        std::optional<bool> earlierHasEnd;
        double firstNewTimestamp;
    };
    // 12 min is 720 s, so new words start at 720.0; without an end, they start after the earlier
    // last segment at 30.0.
    const Case cases[] = {
        {"a new meeting", std::nullopt, std::nullopt, 0.0},
        {"resumed after 12 minutes", 12min, true, 720.0},
        {"resumed, its end unknown: after its last segment", 12min, false, 30.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Meeting> earlier;
        double earlierSeconds = 0.0;
        if (c.earlierPart) {
            earlier.emplace();
            earlier->title = "Planning";
            earlier->startTime = h.loop.wallNow() - 2h;
            // Without an end, the earlier part counts up to its last segment, so the expected
            // whole duration adds 30 s.
            earlierSeconds = 30.0;  // its last segment
            if (*c.earlierHasEnd) {
                earlier->endTime = earlier->startTime + *c.earlierPart;
                earlierSeconds = static_cast<double>(c.earlierPart->count());
            }
            earlier->segments = {AppHarness::segment("Earlier words.", SpeakerLabel::others(), false, 30.0)};
            h.transcript.setSegments(earlier->segments);
            // Clears notes that an earlier loop pass may have left, so each case starts the same
            // way.
            app.setMeetingNotes({});
        }
        const auto resumedAt = h.loop.wallNow();
        coordinator.startRecording("Planning", earlier);
        // 1.6 s passes the 1.5 s system-audio start, so the chunk loop is running before audio
        // arrives.
        h.loop.advance(1600ms);
        // 48,000 samples are three seconds at the 16,000-a-second rate used in these tests.
        h.mic.buffer().append(std::vector<float>(3 * 16'000, 0.2f));  // the tail: one chunk from the start
        h.loop.advance(2s);
        h.stopAndFinish();

        ASSERT_TRUE(app.currentMeeting());
        ASSERT_TRUE(app.currentMeeting()->endTime);
        const auto newPart = *app.currentMeeting()->endTime - resumedAt;
        const auto whole = *app.currentMeeting()->endTime - app.currentMeeting()->startTime;
        // The written duration is the earlier seconds plus the new part; for example, 720 plus
        // about 3.6 s in the known-end case.
        EXPECT_NEAR(std::chrono::duration<double>(whole).count(),
                    earlierSeconds + std::chrono::duration<double>(newPart).count(), 1e-3);
        const auto& segments = h.transcript.segments();
        ASSERT_FALSE(segments.empty());
        // The last segment is the tail's first chunk, so its timestamp is the offset where the new
        // part starts.
        EXPECT_EQ(segments.back().timestamp, c.firstNewTimestamp);
        if (earlier) {
            EXPECT_EQ(segments.front().timestamp, 30.0) << "the earlier words keep their times";
        }
        ASSERT_TRUE(app.currentMeeting()->outputPath);
        const std::string file = readFile(*app.currentMeeting()->outputPath).value();
        const std::string duration = formattedDuration(std::chrono::duration<double>(whole).count());
        // The front matter's duration line must match the whole span, formatted by
        // formattedDuration.
        EXPECT_THAT(file, HasSubstr("duration: \"" + duration + "\""));
        // Moves virtual time on between cases, so each case starts at a later moment.
        h.loop.advance(10s);
    }
}

// Notes that are only whitespace count as empty, so the stop writes no file, removes the autosave
// and restores every part of the start.
TEST_F(RecordingCoordinatorTest, AMeetingWithoutWordsOrNotesLeavesNoFileAndNoAutosave) {
    h.detection.setAutoStartedByApp(MeetingApp::zoom);
    h.startRecording();
    app.setMeetingNotes("  \n\t ");
    // Thirty-one seconds passes the 30 s autosave period, so an autosave exists before the stop.
    h.loop.advance(31s);
    ASSERT_TRUE(std::filesystem::exists(h.autosaveFile()));
    h.navigation.setSelectedDestination(SidebarDestination::settings());
    const Uuid id = app.currentMeeting()->id;
    h.stopAndFinish();

    EXPECT_EQ(app.recordingState(), RecordingState::idle);
    ASSERT_TRUE(app.lastRecordingOutcome());
    EXPECT_EQ(app.lastRecordingOutcome()->meetingId, id);
    EXPECT_EQ(app.lastRecordingOutcome()->kind, RecordingOutcome::Kind::empty);
    EXPECT_TRUE(h.markdownFiles().empty());
    EXPECT_FALSE(std::filesystem::exists(h.autosaveFile()));
    EXPECT_FALSE(app.currentMeeting());
    // An empty meeting sends the selection back to the live recording view, away from Settings.
    EXPECT_EQ(h.navigation.selectedDestination(), SidebarDestination::liveRecording());
    EXPECT_TRUE(h.library.hasMeetingsBeenLoaded());
    // Ending the recording clears the mark that detection started it, and no notification is sent
    // for an empty meeting.
    EXPECT_FALSE(h.detection.autoStartedByApp());
    EXPECT_TRUE(h.center.requests.empty());
    EXPECT_FALSE(h.chunkLoop.isRunning());
    EXPECT_FALSE(h.mic.capturing);
    EXPECT_FALSE(h.system.capturing);
    EXPECT_FALSE(coordinator.hasOutputListener());
}

// Notes alone make the meeting worth keeping: it is written, a completion notification is sent,
// and the new library entry is selected.
TEST_F(RecordingCoordinatorTest, AMeetingWithNotesOnlyIsExportedNotifiedAndSelected) {
    std::vector<Meeting> exported;
    coordinator.onMeetingExported = [&](const Meeting& m) { exported.push_back(m); };
    h.detection.setAutoStartedByApp(MeetingApp::teams);
    h.startRecording("Notes only");
    app.setMeetingNotes("remember the budget");
    const Uuid id = app.currentMeeting()->id;
    h.stopAndFinish();

    EXPECT_EQ(app.recordingState(), RecordingState::idle);
    ASSERT_EQ(h.markdownFiles().size(), 1u);
    ASSERT_TRUE(app.lastRecordingOutcome());
    EXPECT_EQ(app.lastRecordingOutcome()->meetingId, id);
    EXPECT_EQ(app.lastRecordingOutcome()->kind, RecordingOutcome::Kind::saved);
    EXPECT_EQ(app.lastRecordingOutcome()->file, h.markdownFiles()[0]);
    ASSERT_TRUE(app.currentMeeting());
    ASSERT_TRUE(app.currentMeeting()->outputPath);
    EXPECT_EQ(*app.currentMeeting()->outputPath, h.markdownFiles()[0]);
    EXPECT_THAT(readFile(h.markdownFiles()[0]).value(), HasSubstr("remember the budget"));
    ASSERT_EQ(h.center.requests.size(), 1u);
    EXPECT_EQ(h.center.requests[0].categoryIdentifier, NotificationService::kMeetingCompletedCategory);
    ASSERT_EQ(h.library.recentMeetings().size(), 1u);
    // The selection points to the library entry that the reload created for the written file.
    EXPECT_EQ(h.navigation.selectedDestination(), SidebarDestination::meeting(h.library.recentMeetings()[0].id));
    EXPECT_FALSE(h.detection.autoStartedByApp());
    ASSERT_EQ(exported.size(), 1u);
    // The export callback receives the meeting with its file path set.
    EXPECT_EQ(exported[0].outputPath, app.currentMeeting()->outputPath);
}

// The language is read from the config at the start and stays for the whole session; the next
// start picks up the changed setting.
TEST_F(RecordingCoordinatorTest, TheRecordingsLanguageIsSettledAtItsStartAndWrittenToItsFile) {
    h.config.language.set("de");
    h.startRecording("Jour fixe");
    EXPECT_EQ(h.transcription.sessionChoice().choice, "de");
    // A change while it records waits for the next recording.
    h.config.language.set("fr");
    // A change to the setting during the recording leaves the session's choice as it was.
    EXPECT_EQ(h.transcription.sessionChoice().choice, "de");
    // English words for a self-correction and a spoken list: a German
    // transcript keeps them as said.
    h.transcript.handleSegmentTranscribed(AppHarness::segment("wir treffen uns Montag, no wait, Dienstag"));
    h.stopAndFinish();
    ASSERT_EQ(h.markdownFiles().size(), 1u);
    const std::string text = readFile(h.markdownFiles()[0]).value();
    // The front matter writes the language on its own line, so the match includes both newlines.
    EXPECT_THAT(text, HasSubstr("\nlanguage: de\n"));
    EXPECT_THAT(text, HasSubstr("Montag, no wait, Dienstag"));
    EXPECT_EQ(app.currentMeeting()->language, "de");

    h.startRecording("Point hebdo");
    EXPECT_EQ(h.transcription.sessionChoice().choice, "fr");
    h.stopAndFinish();
}

// A language passed to startRecording overrides "auto", and a resumed meeting's own language and
// translation flag override the config.
TEST_F(RecordingCoordinatorTest, ALanguageGivenForOneRecordingAndAResumedMeetingsLanguageWin) {
    h.config.language.set("auto");
    h.config.translateToEnglish.set(true);
    coordinator.startRecording("Standup", std::nullopt, "ja");
    // The session takes "ja" and the translation flag from the config.
    EXPECT_EQ(h.transcription.sessionChoice(), (SpeechLanguage{"ja", true, "en"}));
    h.transcript.handleSegmentTranscribed(AppHarness::segment("Good morning."));
    h.stopAndFinish();
    const std::string text = readFile(h.markdownFiles()[0]).value();
    // With translation on, translated_to follows the language line.
    EXPECT_THAT(text, HasSubstr("\nlanguage: ja\ntranslated_to: en\n"));

    // Resumes the meeting just written, with its language changed to "es" and translation turned
    // off.
    Meeting earlier = *app.currentMeeting();
    earlier.language = "es";
    earlier.translatedToEnglish = false;
    coordinator.startRecording(earlier.title, earlier);
    EXPECT_EQ(h.transcription.sessionChoice().choice, "es");
    EXPECT_FALSE(h.transcription.sessionChoice().translate);
    h.stopAndFinish();
}

// Under "auto" with no speech, the session's fallback is the last language, and the file states
// that language.
TEST_F(RecordingCoordinatorTest, WithoutSpeechToDetectFromTheFileSaysTheLastLanguage) {
    h.config.language.set("auto");
    h.config.lastLanguage.set("it");
    h.startRecording("Riunione");
    // The fallback comes from lastLanguage, because auto-detection has nothing to go on yet.
    EXPECT_EQ(h.transcription.sessionChoice().fallback, "it");
    app.setMeetingNotes("solo note");
    h.stopAndFinish();
    EXPECT_THAT(readFile(h.markdownFiles()[0]).value(), HasSubstr("\nlanguage: it\n"));
    // Nothing was detected: the last language stays as it was.
    EXPECT_EQ(h.config.lastLanguage.get(), "it");
}

// Two recordings started within one second (the file keeps whole seconds):
// the second never replaces the first one's file.
TEST_F(RecordingCoordinatorTest, TwoMeetingsStartedInOneSecondLeaveTwoFiles) {
    // Started and stopped at once: the captures are still starting up.
    coordinator.startRecording("Standup", std::nullopt);
    // The segment is given by hand, because the captures have produced nothing this early.
    h.transcript.handleSegmentTranscribed(AppHarness::segment("Words of the first meeting."));
    const auto firstStart = app.currentMeeting()->startTime;
    h.stopAndFinish();
    const auto firstFile = app.currentMeeting()->outputPath;
    coordinator.startRecording("Standup", std::nullopt);
    h.transcript.handleSegmentTranscribed(AppHarness::segment("Words of the second meeting."));
    // Both starts fall in the same whole second, so the names built from the start time would
    // collide without numbering.
    ASSERT_EQ(std::chrono::floor<std::chrono::seconds>(app.currentMeeting()->startTime),
              std::chrono::floor<std::chrono::seconds>(firstStart));
    h.stopAndFinish();
    const auto secondFile = app.currentMeeting()->outputPath;

    ASSERT_TRUE(firstFile && secondFile);
    // The second file gets another name instead of replacing the first.
    EXPECT_NE(*firstFile, *secondFile);
    EXPECT_THAT(readFile(*firstFile).value(), HasSubstr("Words of the first meeting."));
    EXPECT_THAT(readFile(*secondFile).value(), HasSubstr("Words of the second meeting."));
    EXPECT_EQ(h.markdownFiles().size(), 2u);
}

// As a new user tries it: two short recordings with the default title within
// one minute must leave two files.
TEST_F(RecordingCoordinatorTest, TwoMeetingsInOneMinuteLeaveTwoFiles) {
    // Both starts use the default title within one minute, so the title and timestamp parts of the
    // name are the same.
    h.startRecording("");
    h.transcript.handleSegmentTranscribed(AppHarness::segment("Words of the first meeting."));
    app.setMeetingNotes("first notes");
    h.stopAndFinish();
    const auto firstFile = app.currentMeeting()->outputPath;
    h.loop.advance(5s);
    h.startRecording("");
    h.transcript.handleSegmentTranscribed(AppHarness::segment("Words of the second meeting."));
    h.stopAndFinish();
    const auto secondFile = app.currentMeeting()->outputPath;

    ASSERT_TRUE(firstFile && secondFile);
    // The colon of "2:05" appears as "-" in the file name, and the time is written as 1405.
    EXPECT_EQ(firstFile->filename(), "Meeting \u2014 Jan 15, 2-05 PM \u2014 2025-01-15 1405.md");
    // The second file gets " (2)" before the extension.
    EXPECT_EQ(secondFile->filename(), "Meeting \u2014 Jan 15, 2-05 PM \u2014 2025-01-15 1405 (2).md");
    EXPECT_EQ(h.markdownFiles().size(), 2u);
    const std::string first = readFile(*firstFile).value();
    EXPECT_THAT(first, HasSubstr("Words of the first meeting."));
    EXPECT_THAT(first, HasSubstr("first notes"));
    EXPECT_THAT(readFile(*secondFile).value(), HasSubstr("Words of the second meeting."));
    EXPECT_EQ(h.library.recentMeetings().size(), 2u);
}

TEST_F(RecordingCoordinatorTest, TheSegmentsOfTheTailAreTranscribedCleanedAndWritten) {
    h.startRecording("Tail");
    // Three seconds of speech is less than one chunk, so only the stop's tail pass can transcribe
    // it.
    h.speakIntoMicrophone(3.0);  // less than a first chunk
    h.stopAndFinish();
    ASSERT_EQ(h.markdownFiles().size(), 1u);
    ASSERT_FALSE(h.transcript.segments().empty());
    // The words come from the harness's speech source; the match is on a substring of that text.
    EXPECT_THAT(h.transcript.segments()[0].text, HasSubstr("ext of engine"));
    // The meeting's segments are the transcript's segments after the tail pass.
    EXPECT_EQ(app.currentMeeting()->segments, h.transcript.segments());
    EXPECT_THAT(readFile(h.markdownFiles()[0]).value(), HasSubstr("ext of engine"));
}

// The file cannot be written: nothing may claim it was. The user is told,
// the meeting stays in the autosave when the folder allows it, and the next
// start writes it from there.
TEST_F(RecordingCoordinatorTest, TheKeptAudioGoesOnceTheMeetingIsSaved) {
    // A local harness shadows the fixture's, so this test runs with a fresh, separate setup.
    AppHarness h;
    h.loadModels();
    h.startRecording("Audio kept");
    h.mic.buffer().append(std::vector<float>(3 * 16'000, 0.1f));
    h.loop.advance(3s);
    // Three seconds of microphone audio and 3 s on the loop leave one spooled recording.
    EXPECT_EQ(h.spooledRecordings(), 1u);
    h.transcript.handleSegmentTranscribed(AppHarness::segment("Something was said."));
    h.stopAndFinish();
    h.loop.runUntilIdle(1min);
    EXPECT_EQ(h.markdownFiles().size(), 1u);
    // Once the transcript is written, the spooled audio is removed.
    EXPECT_EQ(h.spooledRecordings(), 0u);
}

// Audio the user asked to keep that cannot go beside its transcript is set
// aside with its manifest, never deleted with the spool.
TEST_F(RecordingCoordinatorTest, AudioThatCannotBeKeptBesideItsTranscriptIsSetAsideNotDeleted) {
    AppHarness h;
    // Keep-audio is set before the models load, so the recording starts with it on.
    h.config.keepAudioRecordings.set(true);
    h.loadModels();
    h.startRecording("Audio kept");
    const std::string stem =
        std::filesystem::path(transcriptFileName("Audio kept", h.loop.wallNow(), h.formatters)).stem().string();
    std::filesystem::create_directories(h.transcripts());
    // The names from the plain stem through " (99)" are all taken, so the audio has nowhere to go
    // beside the transcript.
    for (int number = 1; number <= 99; ++number) {  // every name the audio could take
        const std::string name = number == 1 ? stem : stem + " (" + std::to_string(number) + ")";
        ASSERT_TRUE(writeFileAtomically(h.transcripts() / (name + ".flac"), "the user's own file").ok());
    }
    h.mic.buffer().append(std::vector<float>(3 * 16'000, 0.1f));
    h.loop.advance(3s);
    h.transcript.handleSegmentTranscribed(AppHarness::segment("Something was said."));
    h.stopAndFinish();
    h.loop.runUntilIdle(1min);

    EXPECT_EQ(h.markdownFiles().size(), 1u);
    EXPECT_EQ(h.spooledRecordings(), 0u);
    // The set-aside folder lies under the spool folder and is named by SpoolRecovery.
    const std::filesystem::path aside = SpoolRecovery::unreadableFolder(h.folder.path() / "spool");
    std::vector<std::filesystem::path> kept;
    std::error_code error;
    for (std::filesystem::directory_iterator it(aside, error), end; !error && it != end; it.increment(error)) {
        kept.push_back(it->path());
    }
    ASSERT_EQ(kept.size(), 1u);
    // The set-aside recording keeps its microphone file, so the audio is not lost.
    EXPECT_TRUE(std::filesystem::exists(kept[0] / RecordingSpool::kMicrophoneFile));
    ASSERT_FALSE(h.app.warnings().empty());
    // The last warning names the set-aside folder, so the user can find the audio.
    EXPECT_THAT(h.app.warnings().back(), HasSubstr(kept[0].string()));
}

TEST_F(RecordingCoordinatorTest, WithKeepAudioOnTheAudioStaysBesideTheTranscriptAndIsNamedInIt) {
    AppHarness h;
    h.config.keepAudioRecordings.set(true);
    h.loadModels();
    // A file of the name the audio would take is the user's: never replaced.
    h.startRecording("Audio kept");
    const std::filesystem::path taken =
        h.transcripts() /
        (std::filesystem::path(transcriptFileName("Audio kept", h.loop.wallNow(), h.formatters)).stem().string() +
         ".flac");
    std::filesystem::create_directories(h.transcripts());
    // The plain name already belongs to a file of the user's, so the audio must take the next
    // numbered name.
    ASSERT_TRUE(writeFileAtomically(taken, "the user's own file").ok());
    h.mic.buffer().append(std::vector<float>(3 * 16'000, 0.1f));
    // Two seconds of system audio at -0.2 against three seconds of microphone audio at 0.1.
    h.system.buffer().append(std::vector<float>(2 * 16'000, -0.2f));
    h.loop.advance(3s);
    h.transcript.handleSegmentTranscribed(AppHarness::segment("Something was said."));
    h.stopAndFinish();
    h.loop.runUntilIdle(1min);

    const auto files = h.markdownFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(h.spooledRecordings(), 0u);
    // The user's file keeps its content.
    EXPECT_EQ(readFile(taken).value(), "the user's own file");
    const auto meeting = h.storage.parseMetadata(files[0]);
    ASSERT_TRUE(meeting && meeting->audioFile);
    // The audio name is recorded in the transcript's metadata, numbered " (2)" because the plain
    // name is taken.
    EXPECT_EQ(*meeting->audioFile, taken.stem().string() + " (2).flac");

    // Both sides, on the recording's time axis: the microphone left, the others right.
    auto left = AudioFileDecoder::open(h.transcripts() / *meeting->audioFile, 0);
    // Channel 0 is read for the left side and channel 1 for the right.
    auto right = AudioFileDecoder::open(h.transcripts() / *meeting->audioFile, 1);
    ASSERT_TRUE(left && right);
    EXPECT_EQ((*left)->format().channels, 2u);
    // The longer side, 3 s of microphone audio, sets the file's length.
    EXPECT_NEAR((*left)->durationSeconds(), 3.0, 0.3);
    const auto leftSamples = (*left)->next(1.0).value();
    const auto rightSamples = (*right)->next(1.0).value();
    EXPECT_NEAR(audioRMS(leftSamples), 0.1f, 0.01f);
    // The RMS of a constant -0.2 is 0.2, because the sign drops out.
    EXPECT_NEAR(audioRMS(rightSamples), 0.2f, 0.01f);
}

// Two ways to make the export fail: the outcome is notSaved, the user and the log are told, and
// the autosave is kept only where its folder can be written.
TEST_F(RecordingCoordinatorTest, AFailedExportIsReportedAsNotSavedAndKeptForTheNextStart) {
    struct Case {
        const char* name;
        std::function<void(AppHarness&)> block;  // makes the export fail
        std::function<void(AppHarness&)> unblock;
        bool keptForRecovery;
    };
    const Case cases[] = {
        {"the transcript folder cannot be made (its parent is a file)",
         [](AppHarness& h) {
             std::filesystem::create_directories(h.folder.path());
             ASSERT_TRUE(writeFileAtomically(h.folder.path() / "not-a-folder", "x").ok());
             // The output folder lies under a regular file, so it cannot be made, and the autosave
             // cannot be kept either (false).
             h.config.outputDirectory.set(h.folder.path() / "not-a-folder" / "transcripts");
         },
         [](AppHarness&) {}, false},
        {"every name the transcript could take is a folder",
         [](AppHarness& h) {
             // Every numbered name up to kMaxNumberedNames exists as a folder, so no transcript
             // name is free; the folder itself still works for the autosave (true).
             for (unsigned number = 1; number <= MarkdownExportService::kMaxNumberedNames; ++number) {
                 std::filesystem::create_directories(
                     h.transcripts() / transcriptFileName("Doomed", h.loop.wallNow(), h.formatters, 255, number));
             }
         },
         [](AppHarness& h) {
             // Removes those folders, so a later recovery can write the transcript.
             for (const auto& entry : std::filesystem::directory_iterator(h.transcripts())) {
                 if (entry.is_directory()) std::filesystem::remove_all(entry.path());
             }
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness h;
        h.loadModels();
        std::vector<Meeting> exported;
        h.coordinator.onMeetingExported = [&](const Meeting& m) { exported.push_back(m); };
        c.block(h);
        // Drops the records left from earlier cases, so the search below sees only this case's
        // log.
        capture.sink().clear();

        h.startRecording("Doomed");
        h.transcript.handleSegmentTranscribed(AppHarness::segment("Something was said."));
        h.navigation.setSelectedDestination(SidebarDestination::liveRecording());
        // The outcome is there by the time the state is idle again: a caller
        // waiting for the stop reads both together.
        std::optional<RecordingOutcome> outcomeWhenIdle;
        // Reads the outcome at the moment the state turns idle, to prove it is set before that
        // change is announced.
        const Subscription watch = h.app.observe([&](AppState::Property property) {
            if (property == AppState::Property::recordingState && h.app.recordingState() == RecordingState::idle) {
                outcomeWhenIdle = h.app.lastRecordingOutcome();
            }
        });
        h.stopAndFinish();

        EXPECT_EQ(h.app.recordingState(), RecordingState::idle);
        ASSERT_TRUE(outcomeWhenIdle);
        EXPECT_EQ(outcomeWhenIdle->kind, RecordingOutcome::Kind::notSaved);
        EXPECT_EQ(outcomeWhenIdle->keptForRecovery, c.keptForRecovery);
        EXPECT_FALSE(outcomeWhenIdle->error.empty());
        EXPECT_FALSE(outcomeWhenIdle->file);
        ASSERT_TRUE(h.app.errorMessage());
        EXPECT_THAT(*h.app.errorMessage(), StartsWith("Export failed: "));
        ASSERT_TRUE(h.app.currentMeeting());
        EXPECT_FALSE(h.app.currentMeeting()->outputPath);
        EXPECT_EQ(h.navigation.selectedDestination(), SidebarDestination::liveRecording())
            << "no other meeting is selected";
        // A failed export never reaches onMeetingExported.
        EXPECT_TRUE(exported.empty()) << "no automation runs on a file that does not exist";
        ASSERT_EQ(h.center.requests.size(), 1u);
        EXPECT_THAT(h.center.requests[0].body, HasSubstr("\"Doomed\" — transcript not saved: "));
        EXPECT_THAT(h.center.requests[0].body, ::testing::Not(HasSubstr("transcript saved")));
        // The notification body differs between a kept autosave and a lost one.
        EXPECT_THAT(h.center.requests[0].body,
                    HasSubstr(c.keptForRecovery ? "will be written at the next start" : "could not be kept either"));
        // Without a notification service the log is the only record of it.
        const auto records = capture.sink().records();
        EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const LogRecord& record) {
            return record.category == "RecordingCoordinator" && record.level == LogLevel::error;
        }));

        // The next start's recovery is the retry.
        c.unblock(h);
        // The autosave exists only in the case where it could be kept.
        EXPECT_EQ(std::filesystem::exists(h.autosaveFile()), c.keptForRecovery);
        // The spooled audio stays in both cases, because no meeting file was written.
        EXPECT_EQ(h.spooledRecordings(), 1u) << "the audio stays until the meeting is written";
        // A recovery run like the one at the next start; the third argument is null here.
        AutosaveRecovery recovery(h.storage, h.exporter, nullptr);
        auto recovered = recovery.recover(h.transcripts());
        ASSERT_TRUE(recovered.ok());
        // Recovery brings the meeting back only where the autosave was kept.
        EXPECT_EQ(recovered->has_value(), c.keptForRecovery);
        if (c.keptForRecovery) {
            ASSERT_TRUE((*recovered)->outputPath);
            EXPECT_THAT(readFile(*(*recovered)->outputPath).value(), HasSubstr("Something was said."));
            ASSERT_TRUE((*recovered)->endTime);
            // The recovered end matches the recording's own end to the second, not the time of the
            // recovery.
            EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(*(*recovered)->endTime),
                      std::chrono::floor<std::chrono::seconds>(*h.app.currentMeeting()->endTime))
                << "the recording's own end, kept in the autosave";
        }
    }
}

// Once the file is written the autosave goes: whatever the user then does
// with the file, the next start brings nothing back.
TEST_F(RecordingCoordinatorTest, ASavedMeetingIsNeverBroughtBackByTheNextStart) {
    // After the file is written, the file is left as it is, deleted, moved or edited, and recovery
    // must bring nothing back in any of these cases.
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& file)> afterwards;
    };
    const Case cases[] = {
        {"left as it is", [](const std::filesystem::path&) {}},
        {"deleted", [](const std::filesystem::path& file) { std::filesystem::remove(file); }},
        {"moved elsewhere",
         [](const std::filesystem::path& file) {
             // Moves the file up one folder, out of the transcripts folder.
             std::filesystem::rename(file, file.parent_path().parent_path() / "moved.md");
         }},
        {"date line changed in an editor",
         [](const std::filesystem::path& file) {
             std::string text = readFile(file).value();
             const auto at = text.find("date: ");
             ASSERT_NE(at, std::string::npos);
             // Replaces the whole date line up to its newline with a different date.
             text.replace(at, text.find('\n', at) - at, "date: 2024-03-01T09:00:00Z");
             ASSERT_TRUE(writeFileAtomically(file, text).ok());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness h;
        h.loadModels();
        h.startRecording("Kept");
        h.transcript.handleSegmentTranscribed(AppHarness::segment("Words worth keeping."));
        // Passes the first 30 s autosave, so there is an autosave for the stop to remove.
        h.loop.advance(31s);
        ASSERT_TRUE(std::filesystem::exists(h.autosaveFile()));
        h.stopAndFinish();
        ASSERT_TRUE(h.app.currentMeeting()->outputPath);
        EXPECT_FALSE(std::filesystem::exists(h.autosaveFile()));

        c.afterwards(*h.app.currentMeeting()->outputPath);
        AutosaveRecovery recovery(h.storage, h.exporter, nullptr);
        auto recovered = recovery.recover(h.transcripts());
        ASSERT_TRUE(recovered.ok());
        // Recovery succeeds but finds nothing, and no "(recovered)" file is made.
        EXPECT_FALSE(recovered->has_value());
        for (const auto& file : h.markdownFiles()) {
            EXPECT_THAT(file.filename().string(), ::testing::Not(HasSubstr("(recovered)")));
        }
    }
}

TEST_F(RecordingCoordinatorTest, AutosaveWritesTheMeetingWithItsPreviewsEveryThirtySeconds) {
    h.startRecording("Autosaved");
    h.transcript.handleSegmentTranscribed(AppHarness::segment("Final words."));
    h.transcript.handleSegmentTranscribed(AppHarness::segment("preview words", SpeakerLabel::you(), true));
    app.setMeetingNotes("note one");
    // The start-up's 1.6 s plus this advance is one millisecond short of the first 30 s autosave.
    h.loop.advance(30s - 1600ms - 1ms);
    EXPECT_FALSE(std::filesystem::exists(h.autosaveFile()));
    // The last millisecond reaches 30 s, and the autosave is written with the preview segment and
    // the notes.
    h.loop.advance(1ms);
    ASSERT_TRUE(std::filesystem::exists(h.autosaveFile()));
    std::string saved = readFile(h.autosaveFile()).value();
    EXPECT_THAT(saved, HasSubstr("preview words"));
    EXPECT_THAT(saved, HasSubstr("note one"));

    coordinator.pauseRecording();  // autosave keeps going while paused
    app.setMeetingNotes("note two");
    // Thirty seconds while paused is one more autosave period, so the new notes are written.
    h.loop.advance(30s);
    EXPECT_THAT(readFile(h.autosaveFile()).value(), HasSubstr("note two"));
    h.stopAndFinish();
    // The stop's written file takes the autosave's place.
    EXPECT_FALSE(std::filesystem::exists(h.autosaveFile())) << "the written file replaces it";
}

TEST_F(RecordingCoordinatorTest, LevelMetersFollowTheBuffers) {
    h.startRecording();
    // One second of microphone audio at 0.05; 100 ms on the loop lets the meters update.
    h.mic.buffer().append(std::vector<float>(16'000, 0.05f));
    h.loop.advance(100ms);
    EXPECT_GT(app.micLevel(), 0.0f);
    // Nothing was appended to system audio, so its level stays at zero.
    EXPECT_EQ(app.systemAudioLevel(), 0.0f);
    h.stopAndFinish();
}

// --- Capture failures --------------------------------------------------------------------------

TEST_F(RecordingCoordinatorTest, FailedCapturesAreReportedAndTheRecordingGoesOn) {
    // Both captures fail to start: the recording continues, with one warning for each side.
    h.mic.nextStartResult = fail(AudioCaptureError::noMicrophoneAvailable());
    h.system.nextStartResult = fail(AudioCaptureError::systemAudioUnavailable());
    h.startRecording();
    EXPECT_EQ(app.recordingState(), RecordingState::recording);
    EXPECT_EQ(joined(app.warnings()),
              "Microphone unavailable — check permissions\nSystem audio unavailable — recording mic only");
    EXPECT_FALSE(app.isSystemAudioAvailable());
    // The chunk loop still starts, even though no capture is running.
    EXPECT_TRUE(h.chunkLoop.isRunning());
    h.stopAndFinish();

    // The next recording starts with system audio assumed available again.
    h.system.nextStartResult = Result<void, AudioCaptureError>();
    h.mic.nextStartResult = Result<void, AudioCaptureError>();
    h.startRecording();
    EXPECT_TRUE(app.isSystemAudioAvailable());
    EXPECT_TRUE(app.warnings().empty());
    h.stopAndFinish();
}

// --- One side missing ----------------------------------------------------------------------

// The other side speaks for 40 s while the microphone is missing or lost: the
// recording says so, restarts what it can, transcribes what it has and keeps
// the meeting.
TEST_F(RecordingCoordinatorTest, WithoutAMicrophoneTheOtherSideIsStillTranscribedAndKept) {
    struct Case {
        const char* name;
        std::function<void(AppHarness&)> atStart;  // before the recording starts
        std::function<void(AppHarness&)> after5s;  // five seconds in
        const char* warning;                       // shown afterwards; empty: none
        bool micCapturingAtTheEnd;
    };
    // A start result that fails, used for the microphone's start or its restart.
    const auto refuse = fail(AudioCaptureError::noMicrophoneAvailable("no input device"));
    const auto interrupted = AudioCaptureError::captureInterrupted("the device disappeared");
    // No microphone from the start, a microphone that comes back after one interruption, and a
    // microphone that stays refused after it; the other side is transcribed in each case.
    const Case cases[] = {
        {"no input device at the start", [&](AppHarness& h) { h.mic.nextStartResult = refuse; }, [](AppHarness&) {},
         "Microphone unavailable — check permissions", false},
        {"the microphone dies and comes back", [](AppHarness&) {}, [&](AppHarness& h) { h.mic.interrupt(interrupted); },
         "", true},
        {"the microphone dies for good", [](AppHarness&) {},
         [&](AppHarness& h) {
             h.mic.nextStartResult = refuse;
             h.mic.interrupt(interrupted);
         },
         "Microphone stopped — recording the other side only while it restarts", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness h;
        h.loadModels();
        capture.sink().clear();
        c.atStart(h);
        h.startRecording("One side");
        // With the 1.6 s start-up, this lands five seconds into the recording.
        h.loop.advance(5s - 1600ms);
        c.after5s(h);
        // 160 steps of 250 ms make 40 s, each step adding a quarter second of system audio at 0.1.
        for (int i = 0; i < 160; ++i) {  // 40 s of the others speaking
            h.appendSystemAudio(0.25, 0.1f);
            h.loop.advance(250ms);
        }
        // The microphone's recovery leaves no warning; a failure at start or a restart that fails
        // leaves its own warning.
        EXPECT_EQ(joined(h.app.warnings()), c.warning);
        EXPECT_EQ(h.mic.capturing, c.micCapturingAtTheEnd);
        EXPECT_EQ(h.app.recordingState(), RecordingState::recording);
        EXPECT_GE(h.transcript.segments().size(), 1u) << "transcribed while recording";
        h.stopAndFinish();

        ASSERT_EQ(h.markdownFiles().size(), 1u) << "kept, not deleted as empty";
        ASSERT_FALSE(h.transcript.segments().empty());
        // Only the other side spoke, so every segment belongs to others.
        for (const auto& segment : h.transcript.segments()) EXPECT_EQ(segment.speaker, SpeakerLabel::others());
    }
}

// --- The audio server restarting ------------------------------------------------------------

// The audio server goes away for two seconds while the other side speaks:
// both captures come back, the recording never stops, and both the user and
// the file learn what is missing, at its place in the transcript.
TEST_F(RecordingCoordinatorTest, AnAudioServerRestartIsBridgedAndTheFileSaysWhatIsMissing) {
    h.startRecording("Restart");
    // Each step adds a quarter second of system audio and moves the loop on the same amount.
    const auto speak = [&](int quarters) {
        for (int i = 0; i < quarters; ++i) {
            h.appendSystemAudio(0.25, 0.1f);
            h.loop.advance(250ms);
        }
    };
    // 34 quarters make 8.5 s, which with the 1.6 s start-up gives about ten seconds.
    speak(34);  // ten seconds in
    const auto refused = fail(AudioCaptureError::audioServerUnavailable("Connection refused"));
    h.mic.nextStartResult = refused;
    // Both restarts are refused while the server is down, so the captures stay off for the 2 s
    // below.
    h.system.nextStartResult = fail(AudioCaptureError::systemAudioUnavailable("Connection refused"));
    h.mic.interrupt(AudioCaptureError::audioServerLost("the connection to the audio server was lost"));
    h.system.interrupt(AudioCaptureError::audioServerLost("the connection to the audio server was lost"));
    h.loop.advance(2s);
    EXPECT_EQ(app.recordingState(), RecordingState::recording);
    // Only the loss warning is shown while the captures are down.
    EXPECT_THAT(app.warnings(), ElementsAre(StartsWith("Audio server lost")));

    h.mic.nextStartResult = Result<void, AudioCaptureError>();
    h.system.nextStartResult = Result<void, AudioCaptureError>();
    // With both start results set to succeed, waiting the longest reconnect delay lets both
    // captures come back.
    h.loop.advance(CaptureSupervisor::kReconnectMaxDelay);
    EXPECT_TRUE(h.mic.capturing && h.system.capturing);
    // The restart warning replaces the loss warning.
    EXPECT_THAT(app.warnings(), ElementsAre(StartsWith("Audio server restarted \u2014 ")));
    speak(80);
    h.stopAndFinish();

    ASSERT_EQ(h.markdownFiles().size(), 1u);
    const std::string file = readFile(h.markdownFiles()[0]).value();
    // The file marks the gap at its place in the transcript, followed by the number of seconds
    // missing.
    const size_t notice = file.find("[audio server restarted \u2014 ");
    ASSERT_NE(notice, std::string::npos) << file;
    EXPECT_THAT(file.substr(notice), HasSubstr(" s missing]\n"));
    const auto kept = std::count_if(h.transcript.segments().begin(), h.transcript.segments().end(),
                                    [](const TranscriptSegment& s) { return isTranscriptNotice(s); });
    // Exactly one notice segment is in the transcript.
    EXPECT_EQ(kept, 1);
}

// A meeting in which nothing was said leaves no file, even when the audio
// server restarted during it.
TEST_F(RecordingCoordinatorTest, AMeetingWithOnlyANoticeIsEmpty) {
    // The microphone is lost and later restarted, with nothing said; the only segment is the
    // restart notice.
    h.startRecording("Quiet");
    h.mic.nextStartResult = fail(AudioCaptureError::audioServerUnavailable("Connection refused"));
    h.mic.interrupt(AudioCaptureError::audioServerLost("lost"));
    h.loop.advance(3s);
    h.mic.nextStartResult = Result<void, AudioCaptureError>();
    h.loop.advance(3s);
    ASSERT_EQ(h.transcript.segments().size(), 1u);
    h.stopAndFinish();
    // A notice alone does not count as words, so no file is written.
    EXPECT_TRUE(h.markdownFiles().empty());
}

// The stop comes while the microphone is still starting, and the meeting
// takes a while to finish (the whole-transcript pass is slow): once the
// start completes, the capture is stopped, not left running while the
// meeting is finished and for ever after.
TEST(RecordingCoordinatorLateStart, AStartCompletingWhileThePreviousMeetingIsStillBeingFinishedIsStopped) {
    // Background work waits in the queue until runAll, so finishing the meeting stays in progress
    // after the late start.
    ManualQueue background;
    AppHarness h(background.submitter());
    h.loadModels();
    // Start completions are held until completeStart, as if the audio server answered late.
    h.mic.deferCompletions = true;
    h.coordinator.startRecording("Late", std::nullopt);
    h.loop.runPending();
    ASSERT_EQ(h.mic.startCount, 1);
    h.coordinator.stopRecording();
    h.loop.advance(1s);
    // The meeting is still being finished while the microphone start is pending.
    ASSERT_TRUE(isFinishingMeeting(h.app.recordingState()));

    h.mic.completeStart();  // the server answers late
    h.loop.advance(1s);
    // The late start is stopped at once, while the finishing is still in progress.
    EXPECT_FALSE(h.mic.capturing);

    // Runs the held background work, so the finishing completes and the state returns to idle.
    background.runAll();
    h.loop.advance(5s);
    EXPECT_EQ(h.app.recordingState(), RecordingState::idle);
    EXPECT_FALSE(h.mic.capturing);
    EXPECT_FALSE(h.system.capturing);
}

// --- Stop or pause during the start-up -------------------------------------------------------

TEST_F(RecordingCoordinatorTest, AStopDuringTheStartUpLeavesNoCaptureAndNoLoopRunning) {
    coordinator.startRecording("Short", std::nullopt);
    // At 500 ms the microphone is running, but the 1.5 s system-audio start has not fired yet.
    h.loop.advance(500ms);
    ASSERT_TRUE(h.mic.capturing);
    coordinator.stopRecording();
    h.loop.advance(10s);
    EXPECT_EQ(app.recordingState(), RecordingState::idle);
    // The stop cancels the delayed system-audio start.
    EXPECT_EQ(h.system.startCount, 0);
    EXPECT_FALSE(h.mic.capturing);
    EXPECT_FALSE(h.system.capturing);
    EXPECT_FALSE(h.chunkLoop.isRunning());
}

TEST_F(RecordingCoordinatorTest, AStopWhileTheMicrophoneIsStillStartingStopsItOnceItHasStarted) {
    h.mic.deferCompletions = true;
    coordinator.startRecording("Short", std::nullopt);
    h.loop.runPending();
    ASSERT_EQ(h.mic.startCount, 1);
    coordinator.stopRecording();
    // The state reaches idle while the microphone start is still pending.
    h.loop.runUntilIdle(1min);
    EXPECT_EQ(app.recordingState(), RecordingState::idle);
    h.mic.completeStart();  // the server answers late
    h.loop.advance(10s);
    // The start that completes late is stopped and does not leave the microphone running.
    EXPECT_FALSE(h.mic.capturing);
    EXPECT_EQ(h.system.startCount, 0);
    EXPECT_FALSE(h.chunkLoop.isRunning());
}

TEST_F(RecordingCoordinatorTest, AStopWhileSystemAudioIsStillStartingStopsItOnceItHasStarted) {
    h.system.deferCompletions = true;
    // System audio is started, but its completion is held back.
    h.startRecording();
    ASSERT_EQ(h.system.startCount, 1);
    coordinator.stopRecording();
    h.loop.runUntilIdle(1min);
    // Completion arrives after the recording has ended, so the capture must be stopped.
    h.system.completeStart();
    h.loop.advance(10s);
    EXPECT_FALSE(h.system.capturing);
    EXPECT_FALSE(h.chunkLoop.isRunning());
    EXPECT_EQ(app.recordingState(), RecordingState::idle);
}

TEST_F(RecordingCoordinatorTest, APauseDuringTheStartUpKeepsTheLoopFromStartingUntilResumed) {
    coordinator.startRecording("Paused early", std::nullopt);
    // The pause at 500 ms comes before the 1.5 s system-audio start.
    h.loop.advance(500ms);
    coordinator.pauseRecording();
    h.loop.advance(2s);
    // Capture keeps starting while paused: system audio still starts at 1.5 s.
    EXPECT_EQ(h.system.startCount, 1);  // capture goes on while paused
    EXPECT_FALSE(h.chunkLoop.isRunning());
    coordinator.resumeRecording();
    // The chunk loop starts only on resume.
    EXPECT_TRUE(h.chunkLoop.isRunning());
    h.stopAndFinish();
    EXPECT_FALSE(h.chunkLoop.isRunning());
}

// --- Meeting detection ---------------------------------------------------------------------------

// Zoom quits during the recording it started; the recording ends another way
// within the 5 s, and a new one begins at once. The pending auto-stop was for
// the first recording and must not stop the second.
TEST_F(RecordingCoordinatorTest, APendingAutoStopDoesNotOutliveItsRecording) {
    // Each case ends the first recording inside the 5 s auto-stop window, in a different way.
    struct Case {
        const char* name;
        const char* notes;  // kept meeting or empty one
        std::function<void(AppHarness&)> endFirstRecording;
    };
    const Case cases[] = {
        {"the user stops a kept meeting", "agenda", [](AppHarness& h) { h.coordinator.stopRecording(); }},
        {"the user stops an empty meeting", "", [](AppHarness& h) { h.coordinator.stopRecording(); }},
        {"Stop & Export from the notification", "agenda",
         [](AppHarness& h) {
             // Answers the meeting-ended notification for the Zoom bundle with its "stop" action,
             // as the user's Stop & Export would.
             h.center.respond({"meeting-ended-us.zoom.xos", "meetingEnded", {}, "stop"});
         }},
    };
    // Auto-start is set and the detection service gets the config, so a detected call starts a
    // recording.
    h.config.autoStartTranscription.set(true);
    h.detection.setConfig(&h.config);
    // The handlers link detection, notifications, the config and the coordinator for this test;
    // they must live while detection runs.
    MeetingHandlers handlers(h.detection, h.notifications, h.config, coordinator);
    h.detection.start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        h.workspace.launch("us.zoom.xos");
        h.microphone.inUse = true;
        h.microphone.streams = {h.workspace.processOf("us.zoom.xos")};
        // Zoom is running and holds the microphone; one poll interval detects the call and starts
        // the recording.
        h.loop.advance(MeetingDetectionService::kPollInterval);
        ASSERT_EQ(app.recordingState(), RecordingState::recording) << "Zoom's call was not detected";
        app.setMeetingNotes(c.notes);

        h.workspace.terminate("us.zoom.xos");
        h.microphone.inUse = false;
        h.microphone.streams.clear();
        // Zoom quitting arms the pending auto-stop.
        ASSERT_TRUE(h.detection.hasAutoStopTask());
        // One second into the pending stop, the recording is ended another way.
        h.loop.advance(1s);
        c.endFirstRecording(h);
        h.loop.advance(500ms);
        ASSERT_EQ(app.recordingState(), RecordingState::idle);

        coordinator.startRecording("Next", std::nullopt);
        // Ten seconds is past the first recording's 5 s auto-stop, so a stop that outlived its
        // recording would end this one.
        h.loop.advance(10s);
        EXPECT_EQ(app.recordingState(), RecordingState::recording) << "stopped by the first recording's auto-stop";
        EXPECT_EQ(app.currentMeeting()->title, "Next");
        h.stopAndFinish();
        // Lets everything settle before the next case runs Zoom again.
        h.loop.advance(10s);
    }
}

// --- Integration's control interface ------------------------------------------------------------

TEST_F(RecordingCoordinatorTest, ActsAsTheRecordingControlOfMeetingDetection) {
    // The coordinator is used only through RecordingControl, the interface that meeting detection
    // calls.
    RecordingControl& control = coordinator;
    EXPECT_FALSE(control.isRecording());
    control.startRecording("Microsoft Teams");
    EXPECT_TRUE(control.isRecording());
    EXPECT_EQ(app.currentMeeting()->title, "Microsoft Teams");
    control.stopRecording();
    // Exporting still counts as recording for this interface, until the export finishes.
    EXPECT_TRUE(control.isRecording());  // exporting
    h.loop.runUntilIdle(1min);
    EXPECT_FALSE(control.isRecording());
}

}  // namespace
}  // namespace quillmere::testing

// The recording coordinator in virtual time with fake captures: start,
// refusals, the capture start-up and its interruptions, the health check, the
// output listener, pause and resume, the timers, stop, export and clean-up.

#include "app/AppTestHarness.h"

#include "platform/FileSystem.h"
#include "platform/Log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class RecordingCoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override { h.loadModels(); }

    std::vector<std::string> coordinatorLog() { return capture.sink().messages("RecordingCoordinator"); }

    ScopedLogCapture capture;
    AppHarness h;
    AppState& app = h.app;
    RecordingCoordinator& coordinator = h.coordinator;
};

TEST_F(RecordingCoordinatorTest, AStartWithoutATitleNamesTheMeetingAfterItsStartTime) {
    std::vector<Meeting> started;
    coordinator.onRecordingStarted = [&](const Meeting& m) { started.push_back(m); };
    coordinator.startRecording("", std::nullopt);

    ASSERT_TRUE(app.currentMeeting());
    EXPECT_EQ(app.currentMeeting()->title, "Meeting — Jan 15, 2:05 PM");
    EXPECT_EQ(app.currentMeeting()->startTime, januaryFifteenth());
    EXPECT_THAT(app.currentMeeting()->tags, ElementsAre("meeting"));
    EXPECT_EQ(app.recordingState(), RecordingState::recording);
    EXPECT_EQ(app.formattedElapsedTime(), "0:00");
    EXPECT_EQ(app.selectedDestination(), SidebarDestination::liveRecording());
    EXPECT_TRUE(app.isWindowVisible());
    EXPECT_EQ(h.presentation.shown, 1);
    EXPECT_EQ(h.sound.plays, 1);
    EXPECT_TRUE(coordinator.hasOutputListener());
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].id, app.currentMeeting()->id);
    EXPECT_THAT(coordinatorLog(), ElementsAre("Recording started: Meeting — Jan 15, 2:05 PM"));
    EXPECT_TRUE(coordinator.isRecording());
}

TEST_F(RecordingCoordinatorTest, AStartClearsTheBuffersAndTheMessagesAndTakesTheGivenTitle) {
    h.mic.buffer().append(std::vector<float>(1000, 0.5f));
    h.appendSystemAudio(0.1, 0.5f);
    app.setErrorMessage("old error");
    app.setWarningMessage("old warning");
    app.setLiveSegments({AppHarness::segment("old")});
    app.setMeetingNotes("old notes");
    coordinator.startRecording("Zoom");
    EXPECT_EQ(app.currentMeeting()->title, "Zoom");
    EXPECT_EQ(h.mic.buffer().sampleCount(), 0);
    EXPECT_EQ(h.system.buffer().sampleCount(), 0);
    EXPECT_FALSE(app.errorMessage());
    EXPECT_FALSE(app.warningMessage());
    EXPECT_TRUE(app.liveSegments().empty());
    EXPECT_TRUE(app.meetingNotes().empty());
}

TEST_F(RecordingCoordinatorTest, MicrophoneFirstThenSystemAudioAfterASecondAndAHalfThenTheLoop) {
    coordinator.startRecording("Standup", std::nullopt);
    h.loop.runPending();
    EXPECT_EQ(h.mic.startCount, 1);
    EXPECT_EQ(h.system.startCount, 0);
    h.loop.advance(1400ms);
    EXPECT_EQ(h.system.startCount, 0);
    EXPECT_FALSE(h.chunkLoop.isRunning());
    h.loop.advance(100ms);
    EXPECT_EQ(h.system.startCount, 1);
    EXPECT_TRUE(h.chunkLoop.isRunning());
    h.stopAndFinish();
}

TEST_F(RecordingCoordinatorTest, AStartIsRefusedWhileAnotherRecordingRunsOrIsStillBeingFinished) {
    h.startRecording();
    const auto id = app.currentMeeting()->id;
    coordinator.startRecording("Second", std::nullopt);
    EXPECT_EQ(app.warningMessage(), "A recording is already in progress — stop it before starting a new one");
    EXPECT_EQ(app.currentMeeting()->id, id);

    coordinator.pauseRecording();
    coordinator.startRecording("Second", std::nullopt);
    EXPECT_EQ(app.recordingState(), RecordingState::paused);

    app.setWarningMessage(std::nullopt);
    coordinator.stopRecording();
    ASSERT_EQ(app.recordingState(), RecordingState::exporting);
    coordinator.startRecording("Third", std::nullopt);
    EXPECT_EQ(app.warningMessage(), "Please wait — the previous meeting is still being processed");
    EXPECT_EQ(app.recordingState(), RecordingState::exporting);
    EXPECT_EQ(app.currentMeeting()->id, id);
    EXPECT_EQ(h.sound.plays, 1);

    const auto log = coordinatorLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), "startRecording blocked: state is recording"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "startRecording blocked: state is paused"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "startRecording blocked: state is exporting"), 1);
    h.loop.runUntilIdle(1min);
    EXPECT_EQ(app.recordingState(), RecordingState::idle);
}

TEST(RecordingCoordinatorModelTest, AStartWithoutAModelIsRefusedWithTheStatesMessage) {
    ScopedLogCapture capture;
    AppHarness h;
    h.coordinator.startRecording("Standup", std::nullopt);
    EXPECT_EQ(h.app.recordingState(), RecordingState::idle);
    EXPECT_EQ(h.app.warningMessage(), "Speech model not loaded — download one in Settings");
    EXPECT_TRUE(h.app.isWindowVisible());
    EXPECT_THAT(capture.sink().messages("RecordingCoordinator"), ElementsAre("Recording blocked: model not ready"));
    EXPECT_EQ(h.mic.startCount, 0);
}

TEST_F(RecordingCoordinatorTest, TheClockCountsTicksAndStandsStillWhilePaused) {
    h.startRecording();
    h.loop.advance(65s - 1600ms);
    EXPECT_EQ(app.formattedElapsedTime(), "1:05");
    coordinator.pauseRecording();
    EXPECT_EQ(app.recordingState(), RecordingState::paused);
    EXPECT_FALSE(h.chunkLoop.isRunning());
    h.loop.advance(40s);
    EXPECT_EQ(app.formattedElapsedTime(), "1:05");
    coordinator.resumeRecording();
    EXPECT_TRUE(h.chunkLoop.isRunning());
    h.loop.advance(5s);
    EXPECT_EQ(app.formattedElapsedTime(), "1:10");
    EXPECT_EQ(coordinator.elapsedTime(), 70.0);

    // Pause outside recording and resume outside paused change nothing.
    coordinator.resumeRecording();
    EXPECT_EQ(app.recordingState(), RecordingState::recording);
    EXPECT_THAT(coordinatorLog(), ::testing::Contains("Recording paused"));
    EXPECT_THAT(coordinatorLog(), ::testing::Contains("Recording resumed"));
    h.stopAndFinish();
    coordinator.pauseRecording();
    EXPECT_EQ(app.recordingState(), RecordingState::idle);
}

TEST_F(RecordingCoordinatorTest, AResumedMeetingShowsItsDurationAtOnceAndItsFileCoversOnlyTheNewPart) {
    Meeting earlier;
    earlier.title = "Planning";
    earlier.startTime = januaryFifteenth() - 2h;
    earlier.endTime = earlier.startTime + 12min;
    earlier.outputPath = h.transcripts() / "earlier.md";
    app.setLiveSegments({AppHarness::segment("Earlier words.")});
    app.setMeetingNotes("earlier notes");
    coordinator.startRecording("ignored", earlier);

    EXPECT_EQ(app.formattedElapsedTime(), "12:00");
    ASSERT_TRUE(app.currentMeeting());
    EXPECT_EQ(app.currentMeeting()->title, "Planning");
    EXPECT_NE(app.currentMeeting()->id, earlier.id);
    EXPECT_FALSE(app.currentMeeting()->outputPath);
    EXPECT_FALSE(app.currentMeeting()->endTime);
    EXPECT_EQ(app.currentMeeting()->notes, "earlier notes");
    EXPECT_EQ(app.liveSegments().size(), 1u);
    h.loop.advance(3s);
    EXPECT_EQ(app.formattedElapsedTime(), "12:03");

    h.stopAndFinish();
    ASSERT_TRUE(app.currentMeeting());
    ASSERT_TRUE(app.currentMeeting()->endTime);
    const auto covered = *app.currentMeeting()->endTime - app.currentMeeting()->startTime;
    EXPECT_LT(covered, 1min);
    ASSERT_TRUE(app.currentMeeting()->outputPath);
    EXPECT_THAT(readFile(*app.currentMeeting()->outputPath).value(), HasSubstr("Earlier words"));
}

TEST_F(RecordingCoordinatorTest, AMeetingWithoutWordsOrNotesLeavesNoFileAndNoAutosave) {
    h.detection.setAutoStartedByApp(MeetingApp::zoom);
    h.startRecording();
    app.setMeetingNotes("  \n\t ");
    h.loop.advance(31s);
    ASSERT_TRUE(std::filesystem::exists(h.autosaveFile()));
    app.setSelectedDestination(SidebarDestination::settings());
    h.stopAndFinish();

    EXPECT_EQ(app.recordingState(), RecordingState::idle);
    EXPECT_TRUE(h.markdownFiles().empty());
    EXPECT_FALSE(std::filesystem::exists(h.autosaveFile()));
    EXPECT_FALSE(app.currentMeeting());
    EXPECT_EQ(app.selectedDestination(), SidebarDestination::liveRecording());
    EXPECT_TRUE(app.hasMeetingsBeenLoaded());
    EXPECT_FALSE(h.detection.autoStartedByApp());
    EXPECT_TRUE(h.center.requests.empty());
    EXPECT_EQ(coordinatorLog().back(), "Empty meeting cleaned up — no transcript or notes");
    EXPECT_FALSE(h.chunkLoop.isRunning());
    EXPECT_FALSE(h.mic.capturing);
    EXPECT_FALSE(h.system.capturing);
    EXPECT_FALSE(coordinator.hasOutputListener());
}

TEST_F(RecordingCoordinatorTest, AMeetingWithNotesOnlyIsExportedNotifiedAndSelected) {
    std::vector<Meeting> exported;
    coordinator.onMeetingExported = [&](const Meeting& m) { exported.push_back(m); };
    h.detection.setAutoStartedByApp(MeetingApp::teams);
    h.startRecording("Notes only");
    app.setMeetingNotes("remember the budget");
    h.stopAndFinish();

    EXPECT_EQ(app.recordingState(), RecordingState::idle);
    ASSERT_EQ(h.markdownFiles().size(), 1u);
    ASSERT_TRUE(app.currentMeeting());
    ASSERT_TRUE(app.currentMeeting()->outputPath);
    EXPECT_EQ(*app.currentMeeting()->outputPath, h.markdownFiles()[0]);
    EXPECT_THAT(readFile(h.markdownFiles()[0]).value(), HasSubstr("remember the budget"));
    ASSERT_EQ(h.center.requests.size(), 1u);
    EXPECT_EQ(h.center.requests[0].categoryIdentifier, NotificationService::kMeetingCompletedCategory);
    ASSERT_EQ(app.recentMeetings().size(), 1u);
    EXPECT_EQ(app.selectedDestination(), SidebarDestination::meeting(app.recentMeetings()[0].id));
    EXPECT_FALSE(h.detection.autoStartedByApp());
    EXPECT_EQ(coordinatorLog().back(), "Recording stopped and exported");
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_EQ(exported[0].outputPath, app.currentMeeting()->outputPath);
}

// As a new user tries it: two short recordings with the default title within
// one minute must leave two files.
TEST_F(RecordingCoordinatorTest, TwoMeetingsInOneMinuteLeaveTwoFiles) {
    h.startRecording("");
    app.handleSegmentTranscribed(AppHarness::segment("Words of the first meeting."));
    app.setMeetingNotes("first notes");
    h.stopAndFinish();
    const auto firstFile = app.currentMeeting()->outputPath;
    h.loop.advance(5s);
    h.startRecording("");
    app.handleSegmentTranscribed(AppHarness::segment("Words of the second meeting."));
    h.stopAndFinish();
    const auto secondFile = app.currentMeeting()->outputPath;

    ASSERT_TRUE(firstFile && secondFile);
    EXPECT_EQ(firstFile->filename(), "Meeting \u2014 Jan 15, 2-05 PM \u2014 2025-01-15 1405.md");
    EXPECT_EQ(secondFile->filename(), "Meeting \u2014 Jan 15, 2-05 PM \u2014 2025-01-15 1405 (2).md");
    EXPECT_EQ(h.markdownFiles().size(), 2u);
    const std::string first = readFile(*firstFile).value();
    EXPECT_THAT(first, HasSubstr("Words of the first meeting."));
    EXPECT_THAT(first, HasSubstr("first notes"));
    EXPECT_THAT(readFile(*secondFile).value(), HasSubstr("Words of the second meeting."));
    EXPECT_EQ(app.recentMeetings().size(), 2u);
}

TEST_F(RecordingCoordinatorTest, TheSegmentsOfTheTailAreTranscribedCleanedAndWritten) {
    h.startRecording("Tail");
    h.mic.buffer().append(std::vector<float>(3 * 16'000, 0.2f));  // less than a first chunk
    h.stopAndFinish();
    ASSERT_EQ(h.markdownFiles().size(), 1u);
    ASSERT_FALSE(app.liveSegments().empty());
    EXPECT_THAT(app.liveSegments()[0].text, HasSubstr("ext of engine"));
    EXPECT_EQ(app.currentMeeting()->segments, app.liveSegments());
    EXPECT_THAT(readFile(h.markdownFiles()[0]).value(), HasSubstr("ext of engine"));
}

TEST_F(RecordingCoordinatorTest, AFailedExportStillCompletesReportsTheReasonAndNotifies) {
    // The transcript folder is a file: neither the autosave nor the export can be written.
    std::filesystem::create_directories(h.folder.path());
    const auto blocked = h.folder.path() / "not-a-folder";
    ASSERT_TRUE(writeFileAtomically(blocked, "x").ok());
    h.config.outputDirectory.set(blocked);

    h.startRecording("Doomed");
    app.handleSegmentTranscribed(AppHarness::segment("Something was said."));
    h.loop.advance(30s);
    EXPECT_EQ(app.warningMessage(), "Autosave failed — transcript may not be recoverable if app crashes");
    h.stopAndFinish();

    EXPECT_EQ(app.recordingState(), RecordingState::idle);
    ASSERT_TRUE(app.errorMessage());
    EXPECT_THAT(*app.errorMessage(), StartsWith("Export failed: "));
    EXPECT_GT(app.errorMessage()->size(), std::string("Export failed: ").size());
    ASSERT_TRUE(app.currentMeeting());
    EXPECT_FALSE(app.currentMeeting()->outputPath);
    EXPECT_EQ(h.center.requests.size(), 1u);
    EXPECT_THAT(coordinatorLog(), ::testing::Contains(StartsWith("Export failed: ")));
    EXPECT_EQ(coordinatorLog().back(), "Recording stopped and exported");
}

TEST_F(RecordingCoordinatorTest, AutosaveWritesTheMeetingWithItsPreviewsEveryThirtySeconds) {
    h.startRecording("Autosaved");
    app.handleSegmentTranscribed(AppHarness::segment("Final words."));
    app.handleSegmentTranscribed(AppHarness::segment("preview words", SpeakerLabel::you(), true));
    app.setMeetingNotes("note one");
    h.loop.advance(30s - 1600ms - 1ms);
    EXPECT_FALSE(std::filesystem::exists(h.autosaveFile()));
    h.loop.advance(1ms);
    ASSERT_TRUE(std::filesystem::exists(h.autosaveFile()));
    std::string saved = readFile(h.autosaveFile()).value();
    EXPECT_THAT(saved, HasSubstr("preview words"));
    EXPECT_THAT(saved, HasSubstr("note one"));

    coordinator.pauseRecording();  // autosave keeps going while paused
    app.setMeetingNotes("note two");
    h.loop.advance(30s);
    EXPECT_THAT(readFile(h.autosaveFile()).value(), HasSubstr("note two"));
    h.stopAndFinish();
    EXPECT_TRUE(std::filesystem::exists(h.autosaveFile()));  // left in place after a kept meeting
}

TEST_F(RecordingCoordinatorTest, LevelMetersFollowTheBuffers) {
    h.startRecording();
    h.mic.buffer().append(std::vector<float>(16'000, 0.05f));
    h.loop.advance(100ms);
    EXPECT_GT(app.micLevel(), 0.0f);
    EXPECT_EQ(app.systemAudioLevel(), 0.0f);
    h.stopAndFinish();
}

// --- Capture failures and the health check -----------------------------------------------

TEST_F(RecordingCoordinatorTest, FailedCapturesAreReportedAndTheRecordingGoesOn) {
    h.mic.nextStartResult = fail(AudioCaptureError::noMicrophoneAvailable());
    h.system.nextStartResult = fail(AudioCaptureError::systemAudioUnavailable());
    h.startRecording();
    EXPECT_EQ(app.recordingState(), RecordingState::recording);
    EXPECT_EQ(app.warningMessage(),
              "Microphone unavailable — check permissions | System audio unavailable — recording mic only");
    EXPECT_FALSE(app.isSystemAudioAvailable());
    EXPECT_TRUE(h.chunkLoop.isRunning());
    EXPECT_THAT(coordinatorLog(), ::testing::Contains(StartsWith("Mic capture failed: ")));
    EXPECT_THAT(coordinatorLog(), ::testing::Contains(StartsWith("System audio capture failed: ")));
    h.stopAndFinish();

    // The next recording starts with system audio assumed available again.
    h.system.nextStartResult = Result<void, AudioCaptureError>();
    h.mic.nextStartResult = Result<void, AudioCaptureError>();
    h.startRecording();
    EXPECT_TRUE(app.isSystemAudioAvailable());
    EXPECT_FALSE(app.warningMessage());
    h.stopAndFinish();
}

// The chosen headset is unplugged: recordings use the default input and say
// so, and move back to the headset as soon as it is plugged in again, also
// mid-recording. The choice itself is never given up.
TEST_F(RecordingCoordinatorTest, AMissingChosenMicrophoneIsStoodInForByTheDefaultInputUntilItIsBack) {
    const AudioInputDevice builtIn{3, "alsa_input.pci-analog", "Built-in Audio"};
    const AudioInputDevice headset{7, "alsa_input.usb-headset", "USB Headset"};
    const AudioInputDevice replugged{12, headset.uid, headset.name};
    const std::string notConnected =
        "Microphone \u201CUSB Headset\u201D not connected \u2014 recording from the default input";
    const std::string disconnected =
        "Microphone \u201CUSB Headset\u201D disconnected \u2014 recording from the default input";
    h.deviceSource.change(std::vector{builtIn, headset});
    h.config.selectedMicDeviceUID.set(headset.uid);
    h.deviceSource.change(std::vector{builtIn});

    h.startRecording("Call");
    EXPECT_THAT(h.mic.startedWith, ElementsAre(std::nullopt));
    EXPECT_EQ(app.warningMessage(), notConnected);
    EXPECT_TRUE(h.chunkLoop.isRunning());

    h.deviceSource.change(std::vector{builtIn, replugged});
    EXPECT_THAT(h.mic.startedWith, ElementsAre(std::nullopt, 12u));
    EXPECT_FALSE(app.warningMessage());
    EXPECT_THAT(coordinatorLog(), ::testing::Contains("Chosen microphone USB Headset is back — recording from it"));

    coordinator.pauseRecording();  // capture runs on while paused, and follows the device too
    h.deviceSource.change(std::vector{builtIn});
    EXPECT_THAT(h.mic.startedWith, ElementsAre(std::nullopt, 12u, std::nullopt));
    EXPECT_EQ(app.warningMessage(), disconnected);
    coordinator.resumeRecording();
    h.stopAndFinish();

    h.deviceSource.change(std::vector{builtIn, replugged});
    EXPECT_EQ(h.mic.startedWith.size(), 3u);  // not recording: nothing to move
    EXPECT_EQ(h.config.selectedMicDeviceUID.get(), headset.uid);

    h.startRecording("Next call");
    EXPECT_EQ(h.mic.startedWith.back(), std::optional<AudioDeviceId>(12));
    EXPECT_FALSE(app.warningMessage());
    h.stopAndFinish();
}

TEST_F(RecordingCoordinatorTest, AChosenMicrophoneThatFailsWhenBackLeavesTheDefaultInputRecording) {
    const AudioInputDevice headset{7, "alsa_input.usb-headset", "USB Headset"};
    h.config.selectedMicDeviceUID.set(headset.uid);
    h.startRecording("Call");
    ASSERT_THAT(h.mic.startedWith, ElementsAre(std::nullopt));

    h.mic.deferCompletions = true;
    h.deviceSource.change(std::vector{headset});
    h.mic.nextStartResult = fail(AudioCaptureError::noMicrophoneAvailable());
    h.mic.completeStart();
    h.mic.nextStartResult = Result<void, AudioCaptureError>();
    h.mic.completeStart();
    EXPECT_THAT(h.mic.startedWith, ElementsAre(std::nullopt, 7u, std::nullopt));
    EXPECT_TRUE(h.mic.capturing);
    EXPECT_EQ(app.recordingState(), RecordingState::recording);
    h.stopAndFinish();
}

TEST_F(RecordingCoordinatorTest, SilentSystemAudioIsRestartedThreeTimesThenGivenUp) {
    h.startRecording();  // system audio started at 1.5 s, silent from then on
    h.loop.advance(60s);

    std::vector<std::string> health;
    for (const auto& line : coordinatorLog()) {
        if (line.starts_with("System audio health")) health.push_back(line);
    }
    EXPECT_THAT(health,
                ElementsAre("System audio health check failed (attempt 1/3): 0 samples, RMS=0.000000 — restarting capture",
                            "System audio health check failed (attempt 2/3): 0 samples, RMS=0.000000 — restarting capture",
                            "System audio health check failed (attempt 3/3): 0 samples, RMS=0.000000 — restarting capture",
                            "System audio health check: all 3 retries exhausted"));
    EXPECT_EQ(h.system.startCount, 4);
    EXPECT_EQ(h.system.stopCount, 3);
    EXPECT_EQ(app.recordingState(), RecordingState::recording);
    h.stopAndFinish();
}

TEST_F(RecordingCoordinatorTest, TheHealthCheckRunsFiveSecondsAfterSystemAudioStartedAndPassesOnSound) {
    h.startRecording();
    h.appendSystemAudio(1.0, 0.1f);
    h.loop.advance(4800ms);  // system audio started at 1.5 s; the check is due at 6.5 s
    EXPECT_EQ(coordinatorLog().size(), 1u);
    h.loop.advance(100ms);
    EXPECT_THAT(coordinatorLog().back(), StartsWith("System audio health check OK (attempt 1): 16000 samples, RMS=0.1"));
    h.loop.advance(30s);
    EXPECT_EQ(h.system.startCount, 1);
    h.stopAndFinish();
}

TEST_F(RecordingCoordinatorTest, AHealthCheckThatRecoversAfterARestartStopsRestarting) {
    h.startRecording();
    h.loop.advance(5s + 500ms);  // attempt 1 failed, restarted
    ASSERT_EQ(h.system.startCount, 2);
    h.appendSystemAudio(1.0, 0.1f);
    h.loop.advance(3s);
    EXPECT_THAT(coordinatorLog().back(), StartsWith("System audio health check OK (attempt 2)"));
    h.loop.advance(30s);
    EXPECT_EQ(h.system.startCount, 2);
    h.stopAndFinish();
}

// --- Output device ------------------------------------------------------------------------

TEST_F(RecordingCoordinatorTest, AnOutputChangeRestartsSystemAudioOnlyWhileRecording) {
    h.startRecording();
    h.appendSystemAudio(1.0, 0.1f);
    coordinator.pauseRecording();
    h.outputWatcher.changeDefaultOutput();
    h.loop.advance(3s);
    EXPECT_EQ(h.system.stopCount, 0);
    EXPECT_EQ(h.system.startCount, 1);
    EXPECT_THAT(coordinatorLog(), ::testing::Not(::testing::Contains(HasSubstr("Output device changed"))));

    coordinator.resumeRecording();
    h.outputWatcher.changeDefaultOutput();
    h.loop.runPending();
    EXPECT_THAT(coordinatorLog().back(), "Output device changed mid-recording — restarting system audio capture");
    EXPECT_EQ(h.system.stopCount, 1);
    h.loop.advance(1400ms);
    EXPECT_EQ(h.system.startCount, 1);
    h.loop.advance(100ms);
    EXPECT_EQ(h.system.startCount, 2);
    h.appendSystemAudio(1.0, 0.1f);
    h.loop.advance(5s);  // the restart brings a new health check
    EXPECT_THAT(coordinatorLog().back(), StartsWith("System audio health check OK (attempt 1)"));

    h.stopAndFinish();
    EXPECT_FALSE(h.outputWatcher.hasHandler());
}

TEST_F(RecordingCoordinatorTest, AStopDuringTheOutputRestartDelayLeavesSystemAudioStopped) {
    h.startRecording();
    h.outputWatcher.changeDefaultOutput();
    h.loop.runPending();
    h.loop.advance(500ms);
    h.stopAndFinish();
    h.loop.advance(5s);
    EXPECT_EQ(h.system.startCount, 1);
    EXPECT_FALSE(h.system.capturing);
}

TEST_F(RecordingCoordinatorTest, APauseDuringARestartDoesNotLeaveSystemAudioStopped) {
    struct Case {
        const char* name;
        std::function<void(AppHarness&)> beginRestart;
    };
    const Case cases[] = {
        {"output change", [](AppHarness& h) { h.outputWatcher.changeDefaultOutput(); h.loop.runPending(); }},
        {"failed health check", [](AppHarness& h) { h.loop.advance(5s); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        h.startRecording();
        const int starts = h.system.startCount;
        c.beginRestart(h);
        ASSERT_FALSE(h.system.capturing);
        coordinator.pauseRecording();
        h.loop.advance(2s);
        EXPECT_EQ(h.system.startCount, starts + 1);
        EXPECT_TRUE(h.system.capturing);
        coordinator.resumeRecording();
        h.stopAndFinish();
    }
}

// --- Stop or pause during the start-up -------------------------------------------------------

TEST_F(RecordingCoordinatorTest, AStopDuringTheStartUpLeavesNoCaptureAndNoLoopRunning) {
    coordinator.startRecording("Short", std::nullopt);
    h.loop.advance(500ms);
    ASSERT_TRUE(h.mic.capturing);
    coordinator.stopRecording();
    h.loop.advance(10s);
    EXPECT_EQ(app.recordingState(), RecordingState::idle);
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
    h.loop.runUntilIdle(1min);
    EXPECT_EQ(app.recordingState(), RecordingState::idle);
    h.mic.completeStart();  // the server answers late
    h.loop.advance(10s);
    EXPECT_FALSE(h.mic.capturing);
    EXPECT_EQ(h.system.startCount, 0);
    EXPECT_FALSE(h.chunkLoop.isRunning());
}

TEST_F(RecordingCoordinatorTest, AStopWhileSystemAudioIsStillStartingStopsItOnceItHasStarted) {
    h.system.deferCompletions = true;
    h.startRecording();
    ASSERT_EQ(h.system.startCount, 1);
    coordinator.stopRecording();
    h.loop.runUntilIdle(1min);
    h.system.completeStart();
    h.loop.advance(10s);
    EXPECT_FALSE(h.system.capturing);
    EXPECT_FALSE(h.chunkLoop.isRunning());
    EXPECT_EQ(app.recordingState(), RecordingState::idle);
}

TEST_F(RecordingCoordinatorTest, APauseDuringTheStartUpKeepsTheLoopFromStartingUntilResumed) {
    coordinator.startRecording("Paused early", std::nullopt);
    h.loop.advance(500ms);
    coordinator.pauseRecording();
    h.loop.advance(2s);
    EXPECT_EQ(h.system.startCount, 1);  // capture goes on while paused
    EXPECT_FALSE(h.chunkLoop.isRunning());
    coordinator.resumeRecording();
    EXPECT_TRUE(h.chunkLoop.isRunning());
    h.stopAndFinish();
    EXPECT_FALSE(h.chunkLoop.isRunning());
}

// --- Integration's control interface ------------------------------------------------------------

TEST_F(RecordingCoordinatorTest, ActsAsTheRecordingControlOfMeetingDetection) {
    RecordingControl& control = coordinator;
    EXPECT_FALSE(control.isRecording());
    control.startRecording("Microsoft Teams");
    EXPECT_TRUE(control.isRecording());
    EXPECT_EQ(app.currentMeeting()->title, "Microsoft Teams");
    control.stopRecording();
    EXPECT_TRUE(control.isRecording());  // exporting
    h.loop.runUntilIdle(1min);
    EXPECT_FALSE(control.isRecording());
}

}  // namespace
}  // namespace quillmere::testing

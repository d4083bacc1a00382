/*
 * Drives MeetingDetectionService with a fake workspace, a fake microphone and real settings in a
 * temporary folder. A virtual main loop fires timers only when the test advances time. Each
 * microphone sample happens once per kPollInterval, and the fixture's callbacks record every
 * detection and every end with its reason. The tests cover detection at start, on launch and on
 * the microphone turning busy. They also cover skips while recording, suppression, and the
 * auto-stop that follows kAutoStopDelay after the auto-started application quits or its own stream
 * closes. Most tests read the service's log lines under the "MeetingDetection" tag as evidence.
 */
#include "detection/MeetingDetectionService.h"

#include "detection/DetectionTestSupport.h"
#include "platform/Log.h"
#include "platform/VirtualMainLoop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Raw identifiers as the workspace reports them; they must match the catalogue in MeetingAppTest.
constexpr const char* kZoom = "us.zoom.xos";
constexpr const char* kTeams = "com.microsoft.teams2";
constexpr const char* kSlack = "com.tinyspeck.slackmacgap";
constexpr const char* kFaceTime = "com.apple.FaceTime";
constexpr const char* kFirefox = "org.mozilla.firefox";
constexpr const char* kChrome = "com.google.Chrome";

// The members are built in declaration order, so the loop, settings and fakes exist before
// `service`, which is constructed from them. In reverse order, the service is destroyed first.
class MeetingDetectionTest : public ::testing::Test {
protected:
    MeetingDetectionTest() {
        // isRecording reads the fixture's flag, so a test can flip whether a recording runs
        // without telling the service.
        service.setConfig(&config());
        service.isRecording = [this] { return recording; };
        service.onMeetingDetected = [this](MeetingApp app) { detected.push_back(app); };
        service.onMeetingEnded = [this](MeetingApp app, MeetingEndReason reason) {
            ended.push_back(app);
            endReasons.push_back(reason);
        };
    }

    MeetingConfiguration& config() { return settings.config(); }
    std::vector<std::string> lines() const { return capture.sink().messages("MeetingDetection"); }
    bool logged(const std::string& line) const { return capture.sink().contains("MeetingDetection", line); }
    // One microphone sample.
    void tick() { loop.advance(MeetingDetectionService::kPollInterval); }
    // The application the running recording was started for.
    void autoStartedRecording(MeetingApp app) {
        // Both halves are needed. An auto-stop is only scheduled while the recording flag is true
        // and the quitting application is the one set here.
        service.setAutoStartedByApp(app);
        recording = true;
    }
    // The meeting client's call holds the default input, or lets it go.
    void callTakesTheMicrophone(const char* client) {
        microphone.inUse = true;
        // Only the client's oldest process is listed; processOf gives 0 when the client is not
        // running.
        microphone.streams = {workspace.processOf(client)};
    }
    void callEnds() {
        microphone.inUse = false;
        microphone.streams.clear();
    }

    // mutable lets the const helpers lines() and logged() reach the sink.
    mutable ScopedLogCapture capture;
    VirtualMainLoop loop;
    testing::TestSettings settings;
    testing::FakeWorkspace workspace;
    testing::FakeMicrophone microphone;
    MeetingDetectionService service{loop, workspace, microphone};
    bool recording = false;
    std::vector<MeetingApp> detected;
    std::vector<MeetingApp> ended;
    std::vector<MeetingEndReason> endReasons;
};

// A second start adds no observers and logs no second start line. Stop removes both observers and
// ends sampling: 30 s later the read counter has not moved.
TEST_F(MeetingDetectionTest, StartingTwiceRegistersTheObserversOnce) {
    service.start();
    service.start();
    EXPECT_EQ(workspace.launchObservers(), 1u);
    EXPECT_EQ(workspace.terminationObservers(), 1u);
    EXPECT_THAT(lines(), ElementsAre("Meeting detection started (mic currently in use: false)"));

    service.stop();
    EXPECT_EQ(workspace.launchObservers(), 0u);
    EXPECT_EQ(workspace.terminationObservers(), 0u);
    EXPECT_FALSE(service.isStarted());
    const int reads = microphone.reads;
    loop.advance(30s);
    EXPECT_EQ(microphone.reads, reads) << "a stopped service samples nothing";
}

// The startup check runs inside start(). The expected order shows both detection lines logged
// before the start line.
TEST_F(MeetingDetectionTest, AMeetingAlreadyRunningAtStartIsDetectedAtOnce) {
    workspace.alreadyRunning(kZoom);
    microphone.inUse = true;
    service.start();

    EXPECT_THAT(detected, ElementsAre(MeetingApp::zoom));
    EXPECT_EQ(service.detectedApp(), MeetingApp::zoom);
    EXPECT_THAT(lines(), ElementsAre("Meeting already in progress on startup: Zoom", "Meeting detected: Zoom",
                                     "Meeting detection started (mic currently in use: true)"));
}

// Zoom is not in watchedApps, so neither the startup check nor a later sample with the microphone
// busy detects it.
TEST_F(MeetingDetectionTest, AnUnwatchedApplicationIsNotDetectedAtStart) {
    config().watchedApps.set({kTeams, kSlack});
    workspace.alreadyRunning(kZoom);
    microphone.inUse = true;
    service.start();
    tick();
    EXPECT_THAT(detected, IsEmpty());
    EXPECT_THAT(lines(), ElementsAre("Meeting detection started (mic currently in use: true)"));
}

// The order of running applications decides, not the order of watchedApps. Slack is running before
// Teams, so Slack is detected.
TEST_F(MeetingDetectionTest, TheFirstWatchedApplicationInWorkspaceOrderIsTheOneDetected) {
    config().watchedApps.set({kTeams, kSlack});
    workspace.alreadyRunning(kZoom);
    workspace.alreadyRunning(kSlack);
    workspace.alreadyRunning(kTeams);
    microphone.inUse = true;
    service.start();
    EXPECT_THAT(detected, ElementsAre(MeetingApp::slack));
}

// A FaceTime launch is a detection by itself, logged before the launch line. A Zoom launch only
// logs; Zoom needs the microphone.
TEST_F(MeetingDetectionTest, LaunchingFaceTimeIsAMeetingButLaunchingZoomIsNot) {
    service.start();
    capture.sink().clear();

    workspace.launch(kFaceTime);
    EXPECT_THAT(detected, ElementsAre(MeetingApp::facetime));
    EXPECT_THAT(lines(), ElementsAre("Meeting detected: FaceTime", "FaceTime launched"));

    capture.sink().clear();
    workspace.launch(kZoom);
    EXPECT_THAT(detected, ElementsAre(MeetingApp::facetime));
    EXPECT_THAT(lines(), ElementsAre("Zoom launched"));
}

// Applications outside the catalogue give no log line on launch or quit.
TEST_F(MeetingDetectionTest, UnknownApplicationsAreIgnored) {
    service.start();
    capture.sink().clear();
    workspace.launch("org.example.editor");
    workspace.terminate("org.example.editor");
    EXPECT_THAT(lines(), IsEmpty());
}

// Detection is edge-triggered: only a sample that finds the microphone busy after finding it free
// counts.
TEST_F(MeetingDetectionTest, OnlyTheMicrophoneTurningBusyCounts) {
    workspace.alreadyRunning(kZoom);
    service.start();
    capture.sink().clear();

    microphone.inUse = true;
    tick();
    EXPECT_THAT(detected, ElementsAre(MeetingApp::zoom));
    EXPECT_THAT(lines(),
                ElementsAre("Mic activated while Zoom is running — meeting detected", "Meeting detected: Zoom"));

    // Still busy: no second detection, however long.
    loop.advance(60s);
    EXPECT_THAT(detected, ElementsAre(MeetingApp::zoom));

    // Free, then busy again: a new detection.
    microphone.inUse = false;
    tick();
    microphone.inUse = true;
    tick();
    EXPECT_THAT(detected, ElementsAre(MeetingApp::zoom, MeetingApp::zoom));
}

TEST_F(MeetingDetectionTest, TheMicrophoneTurningBusyWithoutAMeetingApplicationDetectsNothing) {
    service.start();
    microphone.inUse = true;
    tick();
    EXPECT_THAT(detected, IsEmpty());
}

// A dictation application silences detection only with a microphone stream of
// its own; merely running (or recording with a stream of a helper we do not
// know), it says nothing about the meeting client's call.
TEST_F(MeetingDetectionTest, ADictationApplicationSilencesDetectionOnlyWhileItRecords) {
    // Each case builds its own service and fakes, so no detection carries over from the case
    // before. They share the fixture's loop and settings.
    struct Case {
        const char* name;
        bool dictationRecords;
        bool meetingRecords;
        bool detects;
    };
    const Case cases[] = {
        {"dictation records, the client does not", true, false, false},
        {"both record", true, true, false},
        {"dictation runs idle while the client records", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeWorkspace apps;
        testing::FakeMicrophone mic;
        MeetingDetectionService detection{loop, apps, mic};
        detection.setConfig(&config());
        std::vector<MeetingApp> found;
        detection.onMeetingDetected = [&](MeetingApp app) { found.push_back(app); };
        apps.alreadyRunning(kZoom);
        apps.alreadyRunning("com.brightwhorl.app");
        detection.start();

        mic.inUse = true;
        if (c.dictationRecords) mic.streams.push_back(apps.processOf("com.brightwhorl.app"));
        if (c.meetingRecords) mic.streams.push_back(apps.processOf(kZoom));
        tick();
        EXPECT_EQ(found.size(), c.detects ? 1u : 0u);
    }
}

// Both paths, the microphone sample and the launch, log a skip. detectedApp stays unset.
TEST_F(MeetingDetectionTest, DetectionsAreSkippedWhileRecording) {
    workspace.alreadyRunning(kZoom);
    service.start();
    recording = true;
    microphone.inUse = true;
    tick();
    workspace.launch(kFaceTime);
    EXPECT_THAT(detected, IsEmpty());
    EXPECT_TRUE(logged("Skipping detection for Zoom — already recording"));
    EXPECT_TRUE(logged("Skipping detection for FaceTime — already recording"));
    EXPECT_EQ(service.detectedApp(), std::nullopt);
}

// suppress() records the app and a cooldown ending 60 s from now. Five minutes later the app is
// still suppressed; only its termination clears both records.
TEST_F(MeetingDetectionTest, ADismissedApplicationStaysSilentUntilItQuits) {
    workspace.alreadyRunning(kTeams);
    service.start();
    microphone.inUse = true;
    tick();
    ASSERT_THAT(detected, ElementsAre(MeetingApp::teams));

    service.suppress(MeetingApp::teams);
    EXPECT_TRUE(logged("Suppressed detection for Microsoft Teams for 60.000000s"));
    EXPECT_EQ(service.suppressedApps().count(kTeams), 1u);
    ASSERT_EQ(service.cooldownUntil().count(kTeams), 1u);
    EXPECT_EQ(service.cooldownUntil().at(kTeams), loop.now() + 60s);

    // Long after the cooldown: still suppressed.
    loop.advance(5min);
    microphone.inUse = false;
    tick();
    microphone.inUse = true;
    tick();
    EXPECT_THAT(detected, ElementsAre(MeetingApp::teams));
    EXPECT_TRUE(logged("Skipping detection for Microsoft Teams — suppressed"));

    // Quitting forgets both; the next meeting in Teams is detected again.
    workspace.terminate(kTeams);
    EXPECT_THAT(service.suppressedApps(), IsEmpty());
    EXPECT_THAT(service.cooldownUntil(), IsEmpty());
    // Freeing the microphone first makes the next busy sample a transition again.
    microphone.inUse = false;
    tick();
    workspace.launch(kTeams);
    microphone.inUse = true;
    tick();
    EXPECT_THAT(detected, ElementsAre(MeetingApp::teams, MeetingApp::teams));
}

// The observer is added after start, so the startup detection is not among the changes. Slack
// quitting leaves the Zoom detection alone. Zoom quitting clears it and announces one change.
TEST_F(MeetingDetectionTest, QuittingTheDetectedApplicationClearsTheDetection) {
    workspace.alreadyRunning(kZoom);
    workspace.alreadyRunning(kSlack);
    microphone.inUse = true;
    service.start();
    std::vector<MeetingDetectionService::Change> changes;
    auto subscription = service.observeChanges([&](const auto& change) { changes.push_back(change); });

    workspace.terminate(kSlack);
    EXPECT_EQ(service.detectedApp(), MeetingApp::zoom);
    workspace.terminate(kZoom);
    EXPECT_EQ(service.detectedApp(), std::nullopt);
    EXPECT_THAT(changes, ElementsAre(MeetingDetectionService::Change::detectedApp));
}

// The service keeps the task object after it fires, so hasAutoStopTask stays true afterwards.
TEST_F(MeetingDetectionTest, QuittingTheMeetingApplicationStopsAnAutoStartedRecordingAfterFiveSeconds) {
    workspace.alreadyRunning(kZoom);
    service.start();
    autoStartedRecording(MeetingApp::zoom);

    workspace.terminate(kZoom);
    EXPECT_TRUE(logged("Scheduling auto-stop in 5.000000s (Zoom)"));
    loop.advance(4999ms);
    EXPECT_THAT(ended, IsEmpty());
    loop.advance(1ms);
    EXPECT_THAT(ended, ElementsAre(MeetingApp::zoom));
    EXPECT_TRUE(logged("Auto-stopping recording (Zoom)"));
    EXPECT_TRUE(service.hasAutoStopTask()) << "the fired task is kept";
}

// Three quits that schedule nothing: a recording the user started, a recording started for another
// app, and the right app quitting after the recording ended. alreadyRunning re-adds Zoom without a
// launch event.
TEST_F(MeetingDetectionTest, QuittingSchedulesNothingWithoutAnAutoStartedRecording) {
    workspace.alreadyRunning(kZoom);
    workspace.alreadyRunning(kSlack);
    service.start();

    // A recording the user started.
    recording = true;
    workspace.terminate(kZoom);
    // Started for Slack, but Zoom quits.
    autoStartedRecording(MeetingApp::slack);
    workspace.alreadyRunning(kZoom);
    workspace.terminate(kZoom);
    // Started for Slack, which quits after the recording ended.
    recording = false;
    workspace.terminate(kSlack);

    loop.advance(10s);
    EXPECT_THAT(ended, IsEmpty());
    EXPECT_FALSE(service.hasAutoStopTask());
}

// A launch of the same app within the delay drops the pending task.
TEST_F(MeetingDetectionTest, RelaunchingWithinFiveSecondsKeepsTheRecording) {
    workspace.alreadyRunning(kZoom);
    service.start();
    autoStartedRecording(MeetingApp::zoom);

    workspace.terminate(kZoom);
    loop.advance(3s);
    workspace.launch(kZoom);
    EXPECT_FALSE(service.hasAutoStopTask());
    loop.advance(10s);
    EXPECT_THAT(ended, IsEmpty());
}

// Releasing the microphone schedules one auto-stop. The quit then replaces it, so the end arrives
// 5 s after the quit, only once, and with the reason appQuit.
TEST_F(MeetingDetectionTest, ASecondAutoStopReplacesThePendingOne) {
    workspace.alreadyRunning(kZoom);
    callTakesTheMicrophone(kZoom);
    service.start();
    autoStartedRecording(MeetingApp::zoom);
    tick();

    // The meeting client lets go of the microphone, then quits 3 s later.
    callEnds();
    tick();
    EXPECT_TRUE(logged("Mic deactivated — meeting likely ended (Zoom)"));
    workspace.terminate(kZoom);

    loop.advance(4s);  // 7 s after the first schedule
    EXPECT_THAT(ended, IsEmpty());
    loop.advance(1s);
    EXPECT_THAT(ended, ElementsAre(MeetingApp::zoom));
    EXPECT_THAT(endReasons, ElementsAre(MeetingEndReason::appQuit));
    loop.advance(10s);
    EXPECT_THAT(ended, ElementsAre(MeetingApp::zoom));
}

// A stream reopened before the delay cancels the stop. The busy sample is then only a skip,
// because the recording still runs.
TEST_F(MeetingDetectionTest, TheMicrophoneBusyAgainBeforeTheAutoStopKeepsTheRecording) {
    workspace.alreadyRunning(kZoom);
    callTakesTheMicrophone(kZoom);
    service.start();
    autoStartedRecording(MeetingApp::zoom);
    tick();

    callEnds();
    tick();
    ASSERT_TRUE(service.hasAutoStopTask());
    callTakesTheMicrophone(kZoom);  // the client reopened its stream (a device switch)
    tick();
    EXPECT_TRUE(logged("Mic active again — auto-stop cancelled (Zoom)"));
    loop.advance(10s);
    EXPECT_THAT(ended, IsEmpty());
    EXPECT_THAT(detected, ElementsAre(MeetingApp::zoom)) << "only the one at start: it is still recording";
    EXPECT_TRUE(logged("Skipping detection for Zoom — already recording"));
}

// The quit's schedule survives a busy microphone that belongs to no known client: one sample plus
// 2 s reaches the delay.
TEST_F(MeetingDetectionTest, TheMicrophoneBusyAgainDoesNotUndoTheQuitOfTheMeetingApplication) {
    workspace.alreadyRunning(kZoom);
    service.start();
    autoStartedRecording(MeetingApp::zoom);

    workspace.terminate(kZoom);
    microphone.inUse = true;  // some other program
    tick();
    loop.advance(2s);
    EXPECT_THAT(ended, ElementsAre(MeetingApp::zoom));
}

// The stream closes together with the process. The end keeps the reason appQuit rather than
// turning into callEnded.
TEST_F(MeetingDetectionTest, AQuitAfterTheCallsStreamWasSeenStaysAQuitAndStopsOnTime) {
    workspace.alreadyRunning(kZoom);
    service.start();
    autoStartedRecording(MeetingApp::zoom);
    callTakesTheMicrophone(kZoom);
    tick();  // Zoom's own stream is seen

    workspace.terminate(kZoom);  // its stream goes with it
    callEnds();
    loop.advance(MeetingDetectionService::kAutoStopDelay);
    EXPECT_THAT(ended, ElementsAre(MeetingApp::zoom));
    EXPECT_THAT(endReasons, ElementsAre(MeetingEndReason::appQuit));
}

// During an automatically started Zoom recording the microphone is sampled
// four times (the recording's own capture never shows here). Only a stream
// that Zoom's own processes held and closed ends the meeting.
TEST_F(MeetingDetectionTest, OnlyTheMeetingApplicationsOwnMicrophoneStreamEndsItsMeeting) {
    // client is Zoom's oldest process, helper a further Zoom process, and other a process of no
    // application.
    enum Holder { client, helper, other };
    struct Sample {
        bool defaultInputBusy;
        std::vector<Holder> streams;
    };
    struct Case {
        const char* name;
        std::vector<Sample> samples;
        bool ends;
    };
    // A case ends only when a stream held by one of Zoom's processes was seen and later vanished.
    // The busy flag of the default input alone decides nothing: with the call on another
    // microphone it is false, yet the meeting ends. A muted call keeps its stream open, and
    // streams of other programs never count.
    const Case cases[] = {
        {"the call ends", {{true, {client}}, {true, {client}}, {false, {}}, {false, {}}}, true},
        {"the call's audio runs in a helper process", {{true, {helper}}, {false, {}}, {false, {}}, {false, {}}}, true},
        {"the call is on another microphone", {{false, {client}}, {false, {}}, {false, {}}, {false, {}}}, true},
        {"muted: the stream stays open",
         {{true, {client}}, {false, {client}}, {false, {client}}, {true, {client}}},
         false},
        {"another program lets go of the default input",
         {{true, {client, other}}, {true, {client}}, {true, {client}}, {true, {client}}},
         false},
        {"only another program ever recorded", {{true, {other}}, {false, {}}, {true, {other}}, {false, {}}}, false},
        {"nobody but our own capture records", {{false, {}}, {false, {}}, {false, {}}, {false, {}}}, false},
    };
    // The cases share the fixture's workspace and microphone. callEnds() and the terminate at the
    // end reset them, so each case starts with only a freshly launched Zoom. The fixture's own
    // service is never started, so it does not hear these events.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MeetingDetectionService detection(loop, workspace, microphone);
        detection.setConfig(&config());
        bool isRecording = true;
        detection.isRecording = [&] { return isRecording; };
        std::vector<MeetingEndReason> reasons;
        detection.onMeetingEnded = [&](MeetingApp app, MeetingEndReason reason) {
            EXPECT_EQ(app, MeetingApp::zoom);
            reasons.push_back(reason);
        };
        workspace.alreadyRunning(kZoom);
        // The helper joins Zoom's running entry, so its pid counts as Zoom's.
        const pid_t helperProcess = workspace.addHelperProcess(kZoom);
        const pid_t otherProcess = workspace.otherProcess();
        callEnds();
        detection.start();
        detection.setAutoStartedByApp(MeetingApp::zoom);
        for (const Sample& sample : c.samples) {
            microphone.inUse = sample.defaultInputBusy;
            microphone.streams.clear();
            for (Holder holder : sample.streams) {
                microphone.streams.push_back(holder == client   ? workspace.processOf(kZoom)
                                             : holder == helper ? helperProcess
                                                                : otherProcess);
            }
            tick();
        }
        // Waiting the full delay after the last sample lets even a stop scheduled by that sample
        // fire.
        loop.advance(MeetingDetectionService::kAutoStopDelay);
        if (c.ends) {
            EXPECT_THAT(reasons, ElementsAre(MeetingEndReason::callEnded));
        } else {
            EXPECT_THAT(reasons, IsEmpty());
        }
        detection.stop();
        workspace.terminate(kZoom);
    }
}

// Clearing the auto-started app drops a pending stop, so the stop cannot land on the next
// recording.
TEST_F(MeetingDetectionTest, APendingAutoStopEndsWithTheRecordingItWasFor) {
    workspace.alreadyRunning(kZoom);
    service.start();
    autoStartedRecording(MeetingApp::zoom);
    workspace.terminate(kZoom);
    ASSERT_TRUE(service.hasAutoStopTask());

    // The recording stops within the 5 s and the next one begins.
    service.setAutoStartedByApp(std::nullopt);
    EXPECT_FALSE(service.hasAutoStopTask());
    loop.advance(10s);
    EXPECT_THAT(ended, IsEmpty());
}

TEST_F(MeetingDetectionTest, KeepRecordingCancelsThePendingAutoStop) {
    workspace.alreadyRunning(kZoom);
    service.start();
    autoStartedRecording(MeetingApp::zoom);
    workspace.terminate(kZoom);

    service.cancelAutoStop();
    EXPECT_FALSE(service.hasAutoStopTask());
    loop.advance(10s);
    EXPECT_THAT(ended, IsEmpty());
}

// stop() cancels the pending auto-stop but keeps the suppression and the detected app.
TEST_F(MeetingDetectionTest, StoppingCancelsThePendingAutoStopAndKeepsWhatWasLearnt) {
    workspace.alreadyRunning(kTeams);
    callTakesTheMicrophone(kTeams);
    service.start();
    service.suppress(MeetingApp::teams);
    autoStartedRecording(MeetingApp::teams);
    tick();
    callEnds();
    tick();
    ASSERT_TRUE(service.hasAutoStopTask());

    service.stop();
    EXPECT_TRUE(logged("Meeting detection stopped"));
    EXPECT_FALSE(service.hasAutoStopTask());
    EXPECT_EQ(service.suppressedApps().count(kTeams), 1u);
    EXPECT_EQ(service.detectedApp(), MeetingApp::teams);
    loop.advance(10s);
    EXPECT_THAT(ended, IsEmpty());
}

// Start reads the microphone afresh and reruns the startup check. The busy state found there is
// the baseline, so the next sample sees no change.
TEST_F(MeetingDetectionTest, StartingAgainRereadsTheMicrophoneAndRerunsTheStartupCheck) {
    service.start();
    service.stop();
    workspace.alreadyRunning(kSlack);
    microphone.inUse = true;
    capture.sink().clear();

    service.start();
    EXPECT_THAT(detected, ElementsAre(MeetingApp::slack));
    EXPECT_TRUE(logged("Meeting detection started (mic currently in use: true)"));
    tick();
    EXPECT_THAT(detected, ElementsAre(MeetingApp::slack)) << "the microphone did not change";
}

// With autoDetectMeetings off, neither samples nor launches act, and the microphone is not even
// read.
TEST_F(MeetingDetectionTest, WithDetectionOffASampleDoesNothingAtAll) {
    workspace.alreadyRunning(kZoom);
    service.start();
    config().autoDetectMeetings.set(false);

    const int reads = microphone.reads;
    microphone.inUse = true;
    tick();
    workspace.launch(kFaceTime);
    EXPECT_EQ(microphone.reads, reads) << "not even the microphone is read";
    EXPECT_THAT(detected, IsEmpty());

    // The busy microphone was never seen, so turning detection on finds the change.
    config().autoDetectMeetings.set(true);
    tick();
    EXPECT_THAT(detected, ElementsAre(MeetingApp::zoom));
}

// Without settings, none of the three paths detects anything.
TEST_F(MeetingDetectionTest, WithoutSettingsNothingIsDetected) {
    service.setConfig(nullptr);
    workspace.alreadyRunning(kZoom);
    microphone.inUse = true;
    service.start();
    workspace.launch(kFaceTime);
    tick();
    EXPECT_THAT(detected, IsEmpty());
}

// Unset callbacks must not be called. isRecording defaults to answering false.
TEST_F(MeetingDetectionTest, WithoutCallbacksDetectionStillRuns) {
    MeetingDetectionService bare(loop, workspace, microphone);
    bare.setConfig(&config());
    workspace.alreadyRunning(kZoom);
    microphone.inUse = true;
    bare.start();
    EXPECT_EQ(bare.detectedApp(), MeetingApp::zoom);
    // isRecording answers false until supplied, so detection is not skipped.
    EXPECT_FALSE(logged("Skipping detection for Zoom — already recording"));
}

// Only real changes are announced: setting Zoom twice gives one change, and clearing it gives the
// second.
TEST_F(MeetingDetectionTest, AutoStartedByAppIsAnnouncedWhenItChanges) {
    std::vector<MeetingDetectionService::Change> changes;
    auto subscription = service.observeChanges([&](const auto& change) { changes.push_back(change); });
    service.setAutoStartedByApp(MeetingApp::zoom);
    service.setAutoStartedByApp(MeetingApp::zoom);
    service.setAutoStartedByApp(std::nullopt);
    EXPECT_THAT(changes, ElementsAre(MeetingDetectionService::Change::autoStartedByApp,
                                     MeetingDetectionService::Change::autoStartedByApp));
}

// Destruction without stop() still removes the observers. The later launch and 10 s of timers must
// then reach nothing of the freed service.
TEST_F(MeetingDetectionTest, ADestroyedServiceHearsNothingMore) {
    auto temporary = std::make_unique<MeetingDetectionService>(loop, workspace, microphone);
    temporary->setConfig(&config());
    temporary->start();
    temporary.reset();
    EXPECT_EQ(workspace.launchObservers(), 0u);
    workspace.launch(kFaceTime);
    loop.advance(10s);
}

// A browser is in a call while it records the microphone and plays audio.
TEST_F(MeetingDetectionTest, ABrowserThatRecordsAndPlaysIsInACall) {
    // Each case's playback streams get the browser's oldest pid, while recording uses a helper
    // pid. Without a name of its own, the title falls back to the browser's display name. The
    // "firefox" key in browserCalls turns Firefox calls off.
    struct Case {
        const char* name;
        bool records;  // a stream on the microphone
        std::vector<PlaybackStream> plays;
        bool firefoxOff;                   // the user turned calls in Firefox off
        std::optional<std::string> title;  // nullopt: no detection
    };
    const Case cases[] = {
        {"music only", false, {{0, "AudioStream", "music", "Firefox"}}, false, std::nullopt},
        {"a voice memo", true, {}, false, std::nullopt},
        {"a call with generic stream names", true, {{0, "AudioCallbackDriver", "", "Firefox"}}, false, "Firefox"},
        {"a call that names itself",
         true,
         {{0, "Radio", "music", "Firefox"}, {0, "Weekly sync\n– Meet", "phone", "Firefox"}},
         false,
         "Weekly sync – Meet"},
        {"a call in a browser the user does not watch",
         true,
         {{0, "Playback", "phone", "Firefox"}},
         true,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeWorkspace apps;
        testing::FakeMicrophone mic;
        testing::TestSettings ownSettings;
        if (c.firefoxOff) ownSettings.config().browserCalls.set({{"firefox", false}});
        MeetingDetectionService detection{loop, apps, mic};
        detection.setConfig(&ownSettings.config());
        std::vector<MeetingApp> found;
        detection.onMeetingDetected = [&](MeetingApp app) { found.push_back(app); };
        apps.alreadyRunning(kFirefox);
        const pid_t content = apps.addHelperProcess(kFirefox);
        detection.start();
        // A first free sample sets the baseline. The two samples that follow must detect exactly
        // once.
        tick();

        if (c.records) {
            mic.inUse = true;
            mic.streams = {content};
        }
        for (auto stream : c.plays) {
            stream.processId = apps.processOf(kFirefox);
            mic.playing.push_back(stream);
        }
        tick();
        tick();
        if (c.title) {
            EXPECT_THAT(found, ElementsAre(MeetingApp::firefox)) << "once, however long the call";
            EXPECT_EQ(detection.meetingTitle(MeetingApp::firefox), *c.title);
        } else {
            EXPECT_THAT(found, IsEmpty());
        }
    }
}

// The startup check covers browsers too. meetingTitle gives the display name both for a call with
// only generic stream names and for a native client.
TEST_F(MeetingDetectionTest, ACallAlreadyRunningInABrowserAtStartIsDetected) {
    workspace.alreadyRunning(kChrome);
    microphone.inUse = true;
    microphone.streams = {workspace.processOf(kChrome)};
    microphone.playing = {{workspace.processOf(kChrome), "Playback", "", "Google Chrome"}};
    service.start();
    EXPECT_THAT(detected, ElementsAre(MeetingApp::chrome));
    EXPECT_EQ(service.meetingTitle(MeetingApp::chrome), "Google Chrome");
    EXPECT_EQ(service.meetingTitle(MeetingApp::zoom), "Zoom");
}

// A busy microphone held by another program, while the browser only plays, is no call.
TEST_F(MeetingDetectionTest, AnotherProgramRecordingWhileABrowserPlaysIsNoCall) {
    workspace.alreadyRunning(kFirefox);
    microphone.playing = {{workspace.processOf(kFirefox), "AudioStream", "music", "Firefox"}};
    service.start();
    microphone.inUse = true;
    microphone.streams = {workspace.otherProcess()};
    tick();
    EXPECT_THAT(detected, IsEmpty());
}

TEST_F(MeetingDetectionTest, ABrowserCallEndsWhenItsMicrophoneStreamCloses) {
    workspace.alreadyRunning(kFirefox);
    service.start();
    const pid_t browser = workspace.processOf(kFirefox);
    microphone.inUse = true;
    microphone.streams = {browser};
    microphone.playing = {{browser, "AudioStream", "", "Firefox"}};
    tick();
    ASSERT_THAT(detected, ElementsAre(MeetingApp::firefox));
    autoStartedRecording(MeetingApp::firefox);
    // This sample sees the browser's stream during the recording, so its later closing counts as
    // the call ending.
    tick();

    // Hung up: the page lets the microphone go; music in another tab plays on.
    callEnds();
    tick();
    loop.advance(MeetingDetectionService::kAutoStopDelay);
    EXPECT_THAT(ended, ElementsAre(MeetingApp::firefox));
    EXPECT_THAT(endReasons, ElementsAre(MeetingEndReason::callEnded));
}

// The browser quitting ends its call with the reason appQuit.
TEST_F(MeetingDetectionTest, ABrowserCallEndsWhenTheBrowserQuits) {
    workspace.alreadyRunning(kFirefox);
    service.start();
    const pid_t browser = workspace.processOf(kFirefox);
    microphone.inUse = true;
    microphone.streams = {browser};
    microphone.playing = {{browser, "AudioStream", "", "Firefox"}};
    tick();
    ASSERT_THAT(detected, ElementsAre(MeetingApp::firefox));
    autoStartedRecording(MeetingApp::firefox);
    workspace.terminate(kFirefox);
    loop.advance(MeetingDetectionService::kAutoStopDelay);
    EXPECT_THAT(endReasons, ElementsAre(MeetingEndReason::appQuit));
}

// A dictation stream among the recorders silences a browser call just as it silences a native
// client.
TEST_F(MeetingDetectionTest, ADictationApplicationRecordingSilencesABrowserCall) {
    workspace.alreadyRunning(kFirefox);
    workspace.alreadyRunning("com.brightwhorl.app");
    service.start();
    const pid_t browser = workspace.processOf(kFirefox);
    microphone.inUse = true;
    microphone.streams = {browser, workspace.processOf("com.brightwhorl.app")};
    microphone.playing = {{browser, "AudioStream", "", "Firefox"}};
    tick();
    EXPECT_THAT(detected, IsEmpty());
}

}  // namespace
}  // namespace quillmere

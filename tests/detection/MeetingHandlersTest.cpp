/*
 * Tests that MeetingHandlers ties the detection service, the notification service, the config and
 * a recording control together. A detected meeting either starts a recording at once or raises a
 * question, and the answers to the notification buttons start, stop, keep or suppress. Each test
 * builds fakes for the workspace, microphone and notification center around a virtual main loop,
 * so time only passes when loop.advance is called. To drive detection to a hit, the app must be
 * running before start(), and the microphone stream must belong to its process before the next
 * poll.
 */
#include "detection/MeetingHandlers.h"

#include "detection/DetectionTestSupport.h"
#include "detection/MeetingDetectionService.h"
#include "detection/NotificationService.h"
#include "platform/Log.h"
#include "platform/VirtualMainLoop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Keeps each start title and counts stops; isRecording returns the flag that start and stop set,
// so later queries from the handlers see the effect of their own calls.
class FakeRecording final : public RecordingControl {
public:
    bool isRecording() const override { return recording; }
    void startRecording(const std::string& title) override {
        starts.push_back(title);
        recording = true;
    }
    void stopRecording() override {
        ++stops;
        recording = false;
    }
    bool recording = false;
    std::vector<std::string> starts;
    int stops = 0;
};

class MeetingHandlersTest : public ::testing::Test {
protected:
    // Runs after every member is built; the handlers get the same config object, so a test that
    // flips autoStartTranscription affects both.
    MeetingHandlersTest() { detection.setConfig(&settings.config()); }

    // Teams is running and its call takes the microphone.
    void meetingInTeams() {
        workspace.alreadyRunning("com.microsoft.teams2");
        detection.start();
        microphone.inUse = true;
        microphone.streams = {workspace.processOf("com.microsoft.teams2")};
        // One poll interval is enough for detection to see the Teams process holding the
        // microphone.
        loop.advance(MeetingDetectionService::kPollInterval);
    }

    ScopedLogCapture capture;
    VirtualMainLoop loop;
    testing::TestSettings settings;
    testing::FakeWorkspace workspace;
    testing::FakeMicrophone microphone;
    testing::FakeNotificationCenter center;
    // Members are built in declaration order, so loop, workspace and microphone already exist when
    // detection is constructed from them.
    MeetingDetectionService detection{loop, workspace, microphone};
    NotificationService notifications{center};
    FakeRecording recording;
    // Declared last, so it is destroyed first, before the services whose callbacks it sets; the
    // lifetime test below shows it clears those callbacks.
    MeetingHandlers handlers{detection, notifications, settings.config(), recording};
};

// The recording title is the display name, not the bundle id, and an automatic start shows no
// notification at all.
TEST_F(MeetingHandlersTest, WithAutomaticStartADetectedMeetingIsRecordedUnderTheApplicationsName) {
    settings.config().autoStartTranscription.set(true);
    meetingInTeams();
    EXPECT_THAT(recording.starts, ElementsAre("Microsoft Teams"));
    EXPECT_EQ(detection.autoStartedByApp(), MeetingApp::teams);
    EXPECT_THAT(center.requests, IsEmpty());

    // Teams quits: the recording stops 5 s later, without asking.
    workspace.terminate("com.microsoft.teams2");
    loop.advance(5s);
    EXPECT_EQ(recording.stops, 1);
    EXPECT_THAT(center.requests, IsEmpty());
}

// The request identifier is "meeting-detected-" followed by the bundle id.
TEST_F(MeetingHandlersTest, WithoutAutomaticStartTheUserIsAsked) {
    settings.config().autoStartTranscription.set(false);
    meetingInTeams();
    EXPECT_THAT(recording.starts, IsEmpty());
    ASSERT_EQ(center.requests.size(), 1u);
    EXPECT_EQ(center.requests[0].identifier, "meeting-detected-com.microsoft.teams2");

    // "Transcribe" starts it and makes Teams the application that started it.
    center.respond({center.requests[0].identifier, "meetingDetected", center.requests[0].userInfo, "transcribe"});
    EXPECT_THAT(recording.starts, ElementsAre("Microsoft Teams"));
    EXPECT_EQ(detection.autoStartedByApp(), MeetingApp::teams);

    // Teams quits: asked whether to stop; "Stop & Export" stops.
    workspace.terminate("com.microsoft.teams2");
    loop.advance(5s);
    ASSERT_EQ(center.requests.size(), 2u);
    EXPECT_EQ(center.requests[1].identifier, "meeting-ended-com.microsoft.teams2");
    EXPECT_EQ(recording.stops, 0);

    // The "stop" action on the meetingEnded category is what stops; the question alone stops
    // nothing.
    center.respond({center.requests[1].identifier, "meetingEnded", center.requests[1].userInfo, "stop"});
    EXPECT_EQ(recording.stops, 1);
}

// The microphone goes quiet while Teams keeps running, and the same meeting-ended question
// follows, with a body about the call ending.
TEST_F(MeetingHandlersTest, AnEndedCallWhileTheClientRunsOnIsNotCalledAQuit) {
    settings.config().autoStartTranscription.set(false);
    meetingInTeams();
    center.respond({center.requests[0].identifier, "meetingDetected", center.requests[0].userInfo, "transcribe"});
    loop.advance(MeetingDetectionService::kPollInterval);  // Teams' own stream is seen

    microphone.inUse = false;
    microphone.streams.clear();
    // One poll to notice the silence, then the 5 s delay before the question is sent.
    loop.advance(MeetingDetectionService::kPollInterval + 5s);
    ASSERT_EQ(center.requests.size(), 2u);
    EXPECT_EQ(center.requests[1].identifier, "meeting-ended-com.microsoft.teams2");
    EXPECT_EQ(center.requests[1].body, "Microsoft Teams call ended — stop recording and export?");
}

// Under automatic start, the quit schedules an auto-stop task at once, before any time passes.
TEST_F(MeetingHandlersTest, KeepRecordingCancelsThePendingAutoStop) {
    settings.config().autoStartTranscription.set(true);
    meetingInTeams();
    workspace.terminate("com.microsoft.teams2");
    ASSERT_TRUE(detection.hasAutoStopTask());

    // Built by hand with empty userInfo: under automatic start no meeting-ended request was sent,
    // yet an answer with that identifier still cancels the task.
    center.respond({"meeting-ended-com.microsoft.teams2", "meetingEnded", {}, "keepRecording"});
    EXPECT_FALSE(detection.hasAutoStopTask());
    loop.advance(10s);
    EXPECT_EQ(recording.stops, 0);
}

// Dismiss adds the bundle id to the suppressed set and starts nothing.
TEST_F(MeetingHandlersTest, DismissSilencesTheApplication) {
    settings.config().autoStartTranscription.set(false);
    meetingInTeams();
    center.respond({center.requests[0].identifier, "meetingDetected", center.requests[0].userInfo, "dismiss"});
    EXPECT_EQ(detection.suppressedApps().count("com.microsoft.teams2"), 1u);
    EXPECT_THAT(recording.starts, IsEmpty());
}

// The recording flag is set before detection, and the skip message shows the service asked this
// recording control.
TEST_F(MeetingHandlersTest, TheRecordingQueryComesFromTheRecording) {
    recording.recording = true;
    meetingInTeams();
    EXPECT_TRUE(
        capture.sink().contains("MeetingDetection", "Skipping detection for Microsoft Teams — already recording"));
}

TEST_F(MeetingHandlersTest, WithoutNotificationsAnAutomaticStartStillRecords) {
    // The desktop has no notification server: the center drops everything.
    settings.config().autoStartTranscription.set(true);
    notifications.requestPermission();
    // Answers the first support request with an error, so the center drops later requests.
    center.supportRequests[0](fail(NotificationError{"no notification server on the session bus"}));
    meetingInTeams();
    EXPECT_THAT(recording.starts, ElementsAre("Microsoft Teams"));
}

// The handlers live only inside the braces; once they are gone, every callback they set on both
// services must be empty again.
TEST(MeetingHandlersLifetime, RemovesItsCallbacksWhenDestroyed) {
    VirtualMainLoop loop;
    testing::TestSettings settings;
    testing::FakeWorkspace workspace;
    testing::FakeMicrophone microphone;
    testing::FakeNotificationCenter center;
    MeetingDetectionService detection{loop, workspace, microphone};
    NotificationService notifications{center};
    FakeRecording recording;
    { MeetingHandlers handlers(detection, notifications, settings.config(), recording); }
    EXPECT_FALSE(detection.onMeetingDetected);
    EXPECT_FALSE(detection.isRecording);
    EXPECT_FALSE(notifications.onTranscribeAction);
    EXPECT_FALSE(notifications.onKeepRecordingAction);
}

}  // namespace
}  // namespace quillmere

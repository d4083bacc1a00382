// The notification service on a real session bus (a private dbus-daemon) with
// a notification server that records what it is asked to show and answers
// like a user.

#include "detection/MeetingDetectionService.h"
#include "detection/MeetingHandlers.h"
#include "detection/NotificationService.h"

#include "detection/DetectionTestSupport.h"
#include "platform/DBusNotificationCenter.h"
#include "platform/Log.h"
#include "platform/TestNotificationServer.h"
#include "platform/VirtualMainLoop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class NotificationServiceBusTest : public ::testing::Test {
protected:
    // An empty bus address means the private daemon did not start, and bus.error() says why; a
    // failed ASSERT here ends setup before anything uses the bus.
    void SetUp() override {
        ASSERT_FALSE(bus.address().empty()) << bus.error();
        server.emplace(bus.address());
        ASSERT_TRUE(server->ready());
        center.emplace(loop, DBusNotificationOptions{bus.address()});
        service.emplace(*center);
        // Each callback appends one line to calls, so tests can compare both what fired and in
        // what order.
        service->onTranscribeAction = [this](MeetingApp app) {
            calls.push_back("transcribe " + std::string(displayName(app)));
        };
        service->onDismissAction = [this](MeetingApp app) {
            calls.push_back("dismiss " + std::string(displayName(app)));
        };
        service->onStopAction = [this] { calls.push_back("stop"); };
        service->onKeepRecordingAction = [this] { calls.push_back("keepRecording"); };
    }

    // The Notify call the server received as the `count`th.
    test::NotifyCall shown(size_t count) {
        EXPECT_TRUE(server->waitForCalls(count));
        const auto received = server->calls();
        // Returns an empty NotifyCall when too few calls arrived, so the test fails on its EXPECTs
        // instead of indexing past the end.
        return received.size() >= count ? received[count - 1] : test::NotifyCall{};
    }
    bool waitForCalls(size_t count) {
        // Action answers come back through the loop, so it must be pumped until enough callbacks
        // have run.
        return test::pumpUntil(loop, [&] { return calls.size() >= count; });
    }

    ScopedLogCapture capture;
    VirtualMainLoop loop;
    test::TestBus bus;
    // Optionals let SetUp build these only after the bus address is known; in reverse declaration
    // order, service goes first on teardown, then center, server and bus.
    std::optional<test::TestNotificationServer> server;
    std::optional<DBusNotificationCenter> center;
    std::optional<NotificationService> service;
    std::vector<std::string> calls;
};

TEST_F(NotificationServiceBusTest, AMeetingDetectedNotificationReachesTheDesktop) {
    service->sendMeetingDetectedNotification(MeetingApp::slack);
    const auto call = shown(1);
    EXPECT_EQ(call.summary, "Meeting Detected");
    EXPECT_EQ(call.body, "Slack is running — tap Transcribe to start recording");
    // Actions are a flat list of id and label pairs; "default" with an empty label stands for a
    // click on the body.
    EXPECT_THAT(call.actions, ElementsAre("default", "", "transcribe", "Transcribe", "dismiss", "Dismiss"));
    EXPECT_EQ(call.hints.at("sound-name"), "message-new-instant");
}

TEST_F(NotificationServiceBusTest, TheButtonsAndAClickCallBack) {
    service->sendMeetingDetectedNotification(MeetingApp::zoom);
    service->sendMeetingDetectedNotification(MeetingApp::teams);
    service->sendMeetingDetectedNotification(MeetingApp::webex);
    service->sendMeetingEndedNotification(MeetingApp::zoom);
    service->sendMeetingEndedNotification(MeetingApp::slack);
    ASSERT_TRUE(server->waitForCalls(5));
    const auto received = server->calls();

    server->invokeAction(received[0].id, "transcribe");
    ASSERT_TRUE(waitForCalls(1));
    server->invokeAction(received[1].id, "dismiss");
    ASSERT_TRUE(waitForCalls(2));
    server->invokeAction(received[2].id, "default");  // a click on the body
    ASSERT_TRUE(waitForCalls(3));
    server->invokeAction(received[3].id, "stop");
    ASSERT_TRUE(waitForCalls(4));
    server->invokeAction(received[4].id, "keepRecording");
    ASSERT_TRUE(waitForCalls(5));

    // The body click on the Webex detected notification counts as Transcribe.
    EXPECT_THAT(calls,
                ElementsAre("transcribe Zoom", "dismiss Microsoft Teams", "transcribe Webex", "stop", "keepRecording"));
    const auto lines = capture.sink().messages("Notifications");
    // Only four lines for five callbacks: the body click on Webex adds no log line between the
    // dismiss line and the stop line.
    EXPECT_THAT(std::vector<std::string>(lines.end() - 4, lines.end()),
                ElementsAre("User tapped Transcribe for Zoom", "User dismissed notification for Microsoft Teams",
                            "User tapped Stop & Export", "User chose to keep recording"));
}

// A body click on a meeting-ended or completion notification, and a user close of a detected one,
// must reach none of the callbacks.
TEST_F(NotificationServiceBusTest, ClosingOrClickingOtherNotificationsDoesNothing) {
    service->sendMeetingEndedNotification(MeetingApp::zoom);
    Meeting meeting;
    meeting.title = "Standup";
    // 545 s is 9 min 5 s, which the completion body shows as 9:05.
    meeting.endTime = meeting.startTime + 545s;
    service->sendCompletionNotification(meeting);
    service->sendMeetingDetectedNotification(MeetingApp::slack);
    ASSERT_TRUE(server->waitForCalls(3));
    const auto received = server->calls();
    EXPECT_EQ(received[1].body, "\"Standup\" — 9:05 transcript saved");
    EXPECT_EQ(received[1].summary, "Quillmere");

    server->invokeAction(received[0].id, "default");
    server->invokeAction(received[1].id, "default");
    server->closeByUser(received[2].id);
    // Something to wait for: the last answer to arrive.
    service->sendMeetingDetectedNotification(MeetingApp::zoom);
    ASSERT_TRUE(server->waitForCalls(4));
    server->invokeAction(server->calls()[3].id, "transcribe");
    ASSERT_TRUE(waitForCalls(1));
    // A single entry shows that the three earlier answers, which arrived before this one, produced
    // no callback.
    EXPECT_THAT(calls, ElementsAre("transcribe Zoom"));
}

// The second Notify carries the first one's id as replacesId, so the server shows only one.
TEST_F(NotificationServiceBusTest, TwoMeetingEndedNotificationsForZoomLeaveOnlyTheNewer) {
    service->sendMeetingEndedNotification(MeetingApp::zoom);
    ASSERT_TRUE(server->waitForCalls(1));
    service->sendMeetingEndedNotification(MeetingApp::zoom);
    const auto second = shown(2);
    EXPECT_EQ(second.replacesId, shown(1).id);
    EXPECT_EQ(server->visible().size(), 1u);
}

// A working server makes the permission request log true.
TEST_F(NotificationServiceBusTest, ThePermissionRequestAsksTheServer) {
    service->requestPermission();
    ASSERT_TRUE(test::pumpUntil(
        loop, [&] { return capture.sink().contains("Notifications", "Notification permission granted: true"); }));
}

// No session bus: logged once, and an automatic start still records.
TEST(NotificationsWithoutBus, DetectionsWithAutomaticStartStillRecord) {
    ScopedLogCapture capture;
    VirtualMainLoop loop;
    test::ScratchFolder folder;
    // The address points to a socket path inside an empty scratch folder, so every connection
    // attempt fails.
    DBusNotificationCenter center(loop, DBusNotificationOptions{"unix:path=" + (folder.path() / "none").string()});
    NotificationService notifications(center);
    testing::TestSettings settings;
    testing::FakeWorkspace workspace;
    testing::FakeMicrophone microphone;
    MeetingDetectionService detection(loop, workspace, microphone);
    detection.setConfig(&settings.config());

    // Counts as recording as soon as one title is stored; stopping does nothing.
    struct Recording final : RecordingControl {
        bool isRecording() const override { return !titles.empty(); }
        void startRecording(const std::string& title) override { titles.push_back(title); }
        void stopRecording() override {}
        std::vector<std::string> titles;
    } recording;
    MeetingHandlers handlers(detection, notifications, settings.config(), recording);

    notifications.requestPermission();
    ASSERT_TRUE(test::pumpUntil(
        loop, [&] { return capture.sink().contains("Notifications", "Notification permission granted: false"); }));

    // Without automatic start the question goes nowhere, and nothing breaks.
    settings.config().autoStartTranscription.set(false);
    workspace.alreadyRunning("us.zoom.xos");
    detection.start();
    microphone.inUse = true;
    loop.advance(3s);
    // Sent straight to a center with no bus, so the request goes nowhere.
    notifications.sendMeetingDetectedNotification(MeetingApp::zoom);

    settings.config().autoStartTranscription.set(true);
    microphone.inUse = false;
    // The microphone goes off and on again across two 3 s steps, and the detection that follows,
    // now under automatic start, records under the name Zoom.
    loop.advance(3s);
    microphone.inUse = true;
    loop.advance(3s);
    EXPECT_THAT(recording.titles, ElementsAre("Zoom"));

    // Let the dropped requests come back, then count the complaints.
    bool flushed = false;
    // Asked directly of the center; its completion callback runs once this request comes back,
    // which marks that the earlier dropped ones came back too.
    center.add({"x", "t", "b", "meetingCompleted", {}, true}, [&](auto) { flushed = true; });
    ASSERT_TRUE(test::pumpUntil(loop, [&] { return flushed; }));
    const auto lines = capture.sink().messages("Notifications");
    const auto errors = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("no session bus") != std::string::npos;
    });
    // Every line mentioning the missing session bus is counted, and the permission answer must be
    // the only one.
    EXPECT_EQ(errors, 1) << "the permission answer says it once; the requests after it stay quiet";
}

}  // namespace
}  // namespace quillmere

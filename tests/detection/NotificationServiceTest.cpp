/*
 * Tests NotificationService against testing::FakeNotificationCenter, which records registered
 * categories, sent requests, their completion callbacks, permission queries and the service's
 * response handler. On construction the service registers its categories. Its send methods build
 * requests for detected, ended and completed meetings and log the outcome. Responses the fake
 * replays are routed to the four action callbacks. The fixture points each callback at a string
 * appended to `calls`, so every test compares that list and the "Notifications" log lines with
 * what it expects. Parameterised suites cover completion bodies for several durations and every
 * response action.
 */
#include "detection/NotificationService.h"

#include "detection/DetectionTestSupport.h"
#include "platform/Log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Shared fixture; the parameterised suites derive from it, so they get the same wiring.
class NotificationServiceTest : public ::testing::Test {
protected:
    NotificationServiceTest() {
        // Each entry is tagged with rawValue(app), which the expectations show to be the same
        // bundle identifier the requests carry as appBundleID.
        service.onTranscribeAction = [this](MeetingApp app) {
            calls.push_back("transcribe " + std::string(rawValue(app)));
        };
        service.onDismissAction = [this](MeetingApp app) { calls.push_back("dismiss " + std::string(rawValue(app))); };
        // Stop and keep-recording take no application, so their entries hold only the action word.
        service.onStopAction = [this] { calls.push_back("stop"); };
        service.onKeepRecordingAction = [this] { calls.push_back("keepRecording"); };
    }

    // Only messages logged under the "Notifications" category count. `capture` is mutable so this
    // const helper can reach its sink.
    std::vector<std::string> lines() const { return capture.sink().messages("Notifications"); }

    // Declared first so logging is captured from the service's construction on. Members are
    // destroyed in reverse order, so the service goes before `center`, which matters because its
    // destructor clears the center's response handler.
    mutable ScopedLogCapture capture;
    testing::FakeNotificationCenter center;
    // Constructing the service alone registers the categories, which is why the first test
    // inspects `center` without calling anything.
    NotificationService service{center};
    std::vector<std::string> calls;
};

TEST_F(NotificationServiceTest, RegistersTheCategoriesWithTheirButtonsInOrder) {
    // The order is fixed: detected, ended, completed, then two categories with a single button
    // each.
    ASSERT_EQ(center.categories.size(), 5u);
    const auto& detected = center.categories[0];
    EXPECT_EQ(detected.identifier, "meetingDetected");
    ASSERT_EQ(detected.actions.size(), 2u);
    EXPECT_EQ(detected.actions[0].identifier, "transcribe");
    EXPECT_EQ(detected.actions[0].title, "Transcribe");
    // Transcribe raises the application's window, dismiss does not.
    EXPECT_TRUE(detected.actions[0].bringsApplicationToFront);
    EXPECT_EQ(detected.actions[1].identifier, "dismiss");
    EXPECT_EQ(detected.actions[1].title, "Dismiss");
    EXPECT_FALSE(detected.actions[1].bringsApplicationToFront);

    const auto& ended = center.categories[1];
    EXPECT_EQ(ended.identifier, "meetingEnded");
    ASSERT_EQ(ended.actions.size(), 2u);
    EXPECT_EQ(ended.actions[0].identifier, "stop");
    EXPECT_EQ(ended.actions[0].title, "Stop & Export");
    EXPECT_TRUE(ended.actions[0].bringsApplicationToFront);
    EXPECT_EQ(ended.actions[1].identifier, "keepRecording");
    EXPECT_EQ(ended.actions[1].title, "Keep Recording");

    EXPECT_EQ(center.categories[2].identifier, "meetingCompleted");
    // A completed meeting has no buttons. A click on its body arrives as the default action, which
    // the clickOnCompleted case shows is ignored.
    EXPECT_THAT(center.categories[2].actions, IsEmpty());

    // A problem told while the window is hidden, and a meeting recovered
    // after a crash: both open the window.
    for (size_t index : {3u, 4u}) {
        // Only the single "Open" button is checked for these two. Their identifiers serve just to
        // name a failing category.
        const auto& category = center.categories[index];
        ASSERT_EQ(category.actions.size(), 1u) << category.identifier;
        EXPECT_EQ(category.actions[0].title, "Open");
        EXPECT_TRUE(category.actions[0].bringsApplicationToFront);
    }
}

TEST_F(NotificationServiceTest, AMeetingDetectedNotificationNamesTheApplication) {
    // The identifier is "meeting-detected-" followed by the bundle identifier, so it depends on
    // the application only. userInfo carries the same bundle identifier so that a response can
    // name the application again.
    service.sendMeetingDetectedNotification(MeetingApp::slack);
    ASSERT_EQ(center.requests.size(), 1u);
    const auto& request = center.requests[0];
    EXPECT_EQ(request.identifier, "meeting-detected-com.tinyspeck.slackmacgap");
    EXPECT_EQ(request.title, "Meeting Detected");
    EXPECT_EQ(request.body, "Slack is running — tap Transcribe to start recording");
    EXPECT_EQ(request.categoryIdentifier, "meetingDetected");
    EXPECT_EQ(request.userInfo, (std::map<std::string, std::string>{{"appBundleID", "com.tinyspeck.slackmacgap"}}));
    EXPECT_TRUE(request.playsSound);
    EXPECT_THAT(lines(), ElementsAre("Sent meeting detection notification for Slack"));
}

TEST_F(NotificationServiceTest, AMeetingInABrowserIsOneDetectedInIt) {
    // For a browser the body says the meeting was detected in it, instead of the "is running"
    // wording used for a standalone client.
    service.sendMeetingDetectedNotification(MeetingApp::firefox);
    ASSERT_EQ(center.requests.size(), 1u);
    EXPECT_EQ(center.requests[0].identifier, "meeting-detected-org.mozilla.firefox");
    EXPECT_EQ(center.requests[0].body, "Meeting detected in Firefox — tap Transcribe to start recording");
}

TEST_F(NotificationServiceTest, AMeetingEndedNotificationAsksToStop) {
    // The one-argument send uses the "quit" wording.
    service.sendMeetingEndedNotification(MeetingApp::teams);
    ASSERT_EQ(center.requests.size(), 1u);
    const auto& request = center.requests[0];
    EXPECT_EQ(request.identifier, "meeting-ended-com.microsoft.teams2");
    EXPECT_EQ(request.title, "Meeting Ended");
    EXPECT_EQ(request.body, "Microsoft Teams quit — stop recording and export?");
    EXPECT_EQ(request.categoryIdentifier, "meetingEnded");
    EXPECT_EQ(request.userInfo.at("appBundleID"), "com.microsoft.teams2");
    EXPECT_THAT(lines(), ElementsAre("Sent meeting-ended notification for Microsoft Teams"));

    // meetingEndedRequest is static and takes a MeetingEndReason; callEnded turns the wording into
    // "<name> call ended".
    EXPECT_EQ(NotificationService::meetingEndedRequest(MeetingApp::zoom, MeetingEndReason::callEnded).body,
              "Zoom call ended — stop recording and export?");
}

// Two sends for one application share an identifier, while another application gets a different
// one.
TEST_F(NotificationServiceTest, TheSameApplicationAlwaysGetsTheSameIdentifier) {
    service.sendMeetingEndedNotification(MeetingApp::zoom);
    service.sendMeetingEndedNotification(MeetingApp::zoom);
    service.sendMeetingEndedNotification(MeetingApp::webex);
    ASSERT_EQ(center.requests.size(), 3u);
    EXPECT_EQ(center.requests[0].identifier, center.requests[1].identifier);
    EXPECT_NE(center.requests[0].identifier, center.requests[2].identifier);
}

// The fake keeps completions in send order: index 0 is the detection, index 1 the ended notice.
// The sink is cleared first to drop the "Sent ..." lines. Each failure logs with the kind of
// notification, and a successful completion ({}) adds nothing, so the count stays at 2.
TEST_F(NotificationServiceTest, FailuresToSendAreLogged) {
    service.sendMeetingDetectedNotification(MeetingApp::zoom);
    service.sendMeetingEndedNotification(MeetingApp::zoom);
    capture.sink().clear();
    center.completions[0](fail(NotificationError{"server said no"}));
    center.completions[1](fail(NotificationError{"server said no"}));
    EXPECT_THAT(lines(), ElementsAre("Failed to send detection notification: server said no",
                                     "Failed to send meeting-ended notification: server said no"));
    center.completions[0]({});
    EXPECT_EQ(lines().size(), 2u);
}

// One completion case. A nullopt `length` leaves the meeting without an end time.
struct CompletionCase {
    const char* name;
    std::optional<std::chrono::seconds> length;
    std::string body;
    // Lets gtest print the case by name instead of dumping its bytes.
    friend void PrintTo(const CompletionCase& c, std::ostream* out) { *out << c.name; }
};

class CompletionNotificationTest : public NotificationServiceTest,
                                   public ::testing::WithParamInterface<CompletionCase> {};

TEST_P(CompletionNotificationTest, ReportsTitleAndDuration) {
    Meeting meeting;
    meeting.title = "Standup";
    meeting.startTime = DateTime(std::chrono::seconds(1'700'000'000));
    // The extra 700 ms shows seconds are truncated: 9*60+5 s plus 0.7 s gives 545.7 s, shown as
    // 9:05, not 9:06.
    if (GetParam().length) meeting.endTime = meeting.startTime + *GetParam().length + std::chrono::milliseconds(700);
    service.sendCompletionNotification(meeting);

    ASSERT_EQ(center.requests.size(), 1u);
    const auto& request = center.requests[0];
    // The request is identified by the meeting's own id, so each meeting gets its own notice.
    EXPECT_EQ(request.identifier, meeting.id.toString());
    EXPECT_EQ(request.title, "Quillmere");
    EXPECT_EQ(request.body, GetParam().body);
    EXPECT_EQ(request.categoryIdentifier, "meetingCompleted");
    EXPECT_THAT(request.userInfo, IsEmpty());
    // A completion notice neither logs "Sent" nor keeps a completion, so a failure to send it is
    // never reported.
    EXPECT_THAT(lines(), IsEmpty());
    ASSERT_FALSE(center.completions[0]) << "failures are not reported";
}

// Under an hour the duration reads M:SS, from an hour on H:MM:SS (3600+5*60+9 = 3909 s gives
// 1:05:09), and with no end time "--:--". The fourth lambda argument names each instance after its
// case.
INSTANTIATE_TEST_SUITE_P(
    Durations, CompletionNotificationTest,
    ::testing::Values(
        CompletionCase{"minutes", std::chrono::seconds(9 * 60 + 5), "\"Standup\" — 9:05 transcript saved"},
        CompletionCase{"long", std::chrono::seconds(42 * 60 + 7), "\"Standup\" — 42:07 transcript saved"},
        CompletionCase{"hours", std::chrono::seconds(3600 + 5 * 60 + 9), "\"Standup\" — 1:05:09 transcript saved"},
        CompletionCase{"noEnd", std::nullopt, "\"Standup\" — --:-- transcript saved"}),
    [](const auto& info) { return std::string(info.param.name); });

// One response: action identifier, category, optional appBundleID, and the callback entries and
// log lines expected from it.
struct ResponseCase {
    const char* name;
    std::string action;
    std::string category;
    std::optional<std::string> app;
    std::vector<std::string> calls;
    std::vector<std::string> lines;
    friend void PrintTo(const ResponseCase& c, std::ostream* out) { *out << c.name; }
};

class NotificationResponseTest : public NotificationServiceTest, public ::testing::WithParamInterface<ResponseCase> {};

TEST_P(NotificationResponseTest, CallsTheMatchingCallback) {
    const auto& c = GetParam();
    // The request identifier plays no part in routing. userInfo starts empty and gets appBundleID
    // only when the case has one.
    NotificationResponse response{"some-request", c.category, {}, c.action};
    if (c.app) response.userInfo["appBundleID"] = *c.app;
    // The fake calls the handler the service installed, as the notification server would.
    center.respond(response);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(lines(), c.lines);
}

// A bundle identifier the service maps to a known application.
const std::string kZoom = "us.zoom.xos";

// Each button calls its callback and logs. A click on a detection's body starts a transcription
// without logging, while clicks on other categories, the close action and unknown action
// identifiers do nothing. Transcribe, dismiss and click need the application, so they do nothing
// when appBundleID is missing or unknown; stop and keep-recording take none and still work.
INSTANTIATE_TEST_SUITE_P(
    Actions, NotificationResponseTest,
    ::testing::Values(
        ResponseCase{"transcribe",
                     "transcribe",
                     "meetingDetected",
                     kZoom,
                     {"transcribe us.zoom.xos"},
                     {"User tapped Transcribe for Zoom"}},
        ResponseCase{"dismiss",
                     "dismiss",
                     "meetingDetected",
                     kZoom,
                     {"dismiss us.zoom.xos"},
                     {"User dismissed notification for Zoom"}},
        ResponseCase{"stop", "stop", "meetingEnded", kZoom, {"stop"}, {"User tapped Stop & Export"}},
        ResponseCase{"keepRecording",
                     "keepRecording",
                     "meetingEnded",
                     kZoom,
                     {"keepRecording"},
                     {"User chose to keep recording"}},
        // A click on the body of a detection starts a recording, silently.
        ResponseCase{
            "clickOnDetection", kDefaultNotificationAction, "meetingDetected", kZoom, {"transcribe us.zoom.xos"}, {}},
        ResponseCase{"clickOnEnded", kDefaultNotificationAction, "meetingEnded", kZoom, {}, {}},
        ResponseCase{"clickOnCompleted", kDefaultNotificationAction, "meetingCompleted", std::nullopt, {}, {}},
        ResponseCase{"closedByUser", kDismissNotificationAction, "meetingDetected", kZoom, {}, {}},
        ResponseCase{"unknownAction", "snooze", "meetingDetected", kZoom, {}, {}},
        // An application this release does not know: only the actions that need none work.
        ResponseCase{"transcribeUnknownApp", "transcribe", "meetingDetected", std::string("org.example.chat"), {}, {}},
        ResponseCase{"dismissUnknownApp", "dismiss", "meetingDetected", std::string("org.example.chat"), {}, {}},
        ResponseCase{
            "clickUnknownApp", kDefaultNotificationAction, "meetingDetected", std::string("org.example.chat"), {}, {}},
        ResponseCase{"transcribeNoApp", "transcribe", "meetingDetected", std::nullopt, {}, {}},
        ResponseCase{"stopUnknownApp",
                     "stop",
                     "meetingEnded",
                     std::string("org.example.chat"),
                     {"stop"},
                     {"User tapped Stop & Export"}},
        ResponseCase{"keepRecordingNoApp",
                     "keepRecording",
                     "meetingEnded",
                     std::nullopt,
                     {"keepRecording"},
                     {"User chose to keep recording"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Empty callbacks are skipped, not called. The log lines are still written for the buttons, and
// the body click writes none, so only two lines appear.
TEST_F(NotificationServiceTest, ACallbackThatIsNotSetIsSkipped) {
    service.onTranscribeAction = nullptr;
    service.onStopAction = nullptr;
    center.respond({"r", "meetingDetected", {{"appBundleID", kZoom}}, "transcribe"});
    center.respond({"r", "meetingDetected", {{"appBundleID", kZoom}}, kDefaultNotificationAction});
    center.respond({"r", "meetingEnded", {}, "stop"});
    EXPECT_THAT(calls, IsEmpty());
    EXPECT_THAT(lines(), ElementsAre("User tapped Transcribe for Zoom", "User tapped Stop & Export"));
}

// Each requestPermission call queues its own query on the center. The first field of
// NotificationSupport is the granted flag. A failed query logs "granted: false" and then the
// error, and no callback runs.
TEST_F(NotificationServiceTest, ThePermissionAnswerIsOnlyLogged) {
    service.requestPermission();
    service.requestPermission();
    ASSERT_EQ(center.supportRequests.size(), 2u);
    center.supportRequests[0](NotificationSupport{true, "test-server 1.0", {"actions", "body"}});
    center.supportRequests[1](fail(NotificationError{"no notification server on the session bus"}));
    EXPECT_THAT(lines(), ElementsAre("Notification permission granted: true", "Notification permission granted: false",
                                     "Notification permission error: no notification server on the session bus"));
    EXPECT_THAT(calls, IsEmpty());
}

// The service installs its response handler while it lives and removes it on destruction, so the
// center is never left calling into a destroyed service.
TEST(NotificationServiceLifetime, ADestroyedServiceNoLongerReceivesResponses) {
    testing::FakeNotificationCenter center;
    {
        NotificationService service(center);
        ASSERT_TRUE(center.responseHandler);
    }
    EXPECT_FALSE(center.responseHandler);
}

}  // namespace
}  // namespace quillmere

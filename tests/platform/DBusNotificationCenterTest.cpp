#include "platform/DBusNotificationCenter.h"

#include "platform/Log.h"
#include "platform/TestNotificationServer.h"
#include "platform/VirtualMainLoop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::vector<NotificationCategory> kCategories{
    {"meetingDetected", {{"transcribe", "Transcribe", true}, {"dismiss", "Dismiss", false}}},
    {"meetingCompleted", {}},
};

NotificationRequest detection(const std::string& identifier, const std::string& body) {
    return {identifier, "Meeting Detected", body, "meetingDetected", {{"appBundleID", "us.zoom.xos"}}, true};
}

// A private bus with a notification server, and a center on that bus.
class DBusNotificationCenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(bus.address().empty()) << bus.error();
        startServer();
        center.emplace(loop, DBusNotificationOptions{bus.address()});
        center->setCategories(kCategories);
        center->setResponseHandler([this](const NotificationResponse& response) { responses.push_back(response); });
    }

    void startServer(test::TestServerOptions options = {}) {
        server.reset();
        server.emplace(bus.address(), std::move(options));
        ASSERT_TRUE(server->ready());
    }

    // Adds `request` and waits for the center's answer.
    Result<void, NotificationError> add(NotificationRequest request) {
        std::optional<Result<void, NotificationError>> answer;
        center->add(std::move(request), [&](Result<void, NotificationError> result) { answer = std::move(result); });
        EXPECT_TRUE(test::pumpUntil(loop, [&] { return answer.has_value(); })) << "no answer";
        return answer.value_or(fail(NotificationError{"no answer"}));
    }

    Result<NotificationSupport, NotificationError> support() {
        std::optional<Result<NotificationSupport, NotificationError>> answer;
        center->requestSupport(
            [&](Result<NotificationSupport, NotificationError> result) { answer = std::move(result); });
        EXPECT_TRUE(test::pumpUntil(loop, [&] { return answer.has_value(); })) << "no answer";
        return answer.value_or(fail(NotificationError{"no answer"}));
    }

    bool waitForResponses(size_t count) {
        return test::pumpUntil(loop, [&] { return responses.size() >= count; });
    }

    ScopedLogCapture capture;
    VirtualMainLoop loop;
    test::TestBus bus;
    std::optional<test::TestNotificationServer> server;
    std::optional<DBusNotificationCenter> center;
    std::vector<NotificationResponse> responses;
};

TEST_F(DBusNotificationCenterTest, ShowsARequestWithItsCategorysButtons) {
    ASSERT_TRUE(add(detection("meeting-detected-us.zoom.xos", "Zoom is running")).ok());
    const auto calls = server->calls();
    ASSERT_EQ(calls.size(), 1u);
    const auto& call = calls[0];
    EXPECT_EQ(call.appName, "Quillmere");
    EXPECT_EQ(call.replacesId, 0u);
    EXPECT_EQ(call.summary, "Meeting Detected");
    EXPECT_EQ(call.body, "Zoom is running");
    EXPECT_THAT(call.actions, ElementsAre("default", "", "transcribe", "Transcribe", "dismiss", "Dismiss"));
    EXPECT_EQ(call.hints,
              (std::map<std::string, std::string>{
                  {"desktop-entry", "com.quillmere.app"}, {"sound-name", "message-new-instant"}, {"urgency", "1"}}));
    EXPECT_EQ(call.expireTimeout, -1);
}

TEST_F(DBusNotificationCenterTest, ANotificationWithoutButtonsCanStillBeClicked) {
    NotificationRequest request{"A1B2", "Quillmere", "\"Standup\" — 9:05 transcript saved", "meetingCompleted",
                                {},     false};
    ASSERT_TRUE(add(request).ok());
    const auto call = server->calls().at(0);
    EXPECT_THAT(call.actions, ElementsAre("default", ""));
    EXPECT_EQ(call.hints.at("suppress-sound"), "true");
    EXPECT_EQ(call.body, "\"Standup\" — 9:05 transcript saved");
}

TEST_F(DBusNotificationCenterTest, ANewerNotificationWithTheSameIdentifierReplacesTheOlder) {
    ASSERT_TRUE(add(detection("meeting-ended-us.zoom.xos", "first")).ok());
    ASSERT_TRUE(add(detection("meeting-ended-us.zoom.xos", "second")).ok());
    ASSERT_TRUE(add(detection("meeting-ended-com.tinyspeck.slackmacgap", "other")).ok());

    const auto calls = server->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].replacesId, calls[0].id);
    EXPECT_EQ(calls[2].replacesId, 0u);
    const auto visible = server->visible();
    ASSERT_EQ(visible.size(), 2u);
    EXPECT_EQ(visible.at(calls[0].id).body, "second");
}

TEST_F(DBusNotificationCenterTest, AnswersComeBackAsResponsesOnTheMainLoop) {
    ASSERT_TRUE(add(detection("meeting-detected-us.zoom.xos", "a")).ok());
    ASSERT_TRUE(add(detection("meeting-detected-com.tinyspeck.slackmacgap", "b")).ok());
    ASSERT_TRUE(add(detection("meeting-detected-com.microsoft.teams2", "c")).ok());
    const auto calls = server->calls();

    server->invokeAction(calls[0].id, "transcribe");
    ASSERT_TRUE(waitForResponses(1));
    server->invokeAction(calls[1].id, "default");
    ASSERT_TRUE(waitForResponses(2));
    server->closeByUser(calls[2].id);
    ASSERT_TRUE(waitForResponses(3));

    EXPECT_EQ(responses[0].requestIdentifier, "meeting-detected-us.zoom.xos");
    EXPECT_EQ(responses[0].categoryIdentifier, "meetingDetected");
    EXPECT_EQ(responses[0].actionIdentifier, "transcribe");
    EXPECT_EQ(responses[0].userInfo.at("appBundleID"), "us.zoom.xos");
    EXPECT_EQ(responses[1].requestIdentifier, "meeting-detected-com.tinyspeck.slackmacgap");
    EXPECT_EQ(responses[1].actionIdentifier, kDefaultNotificationAction);
    EXPECT_EQ(responses[2].requestIdentifier, "meeting-detected-com.microsoft.teams2");
    EXPECT_EQ(responses[2].actionIdentifier, kDismissNotificationAction);

    // The server closes a notification once an action was chosen: one answer each.
    loop.runPending();
    EXPECT_EQ(responses.size(), 3u);
}

TEST_F(DBusNotificationCenterTest, AfterTheUserClosedItTheSameIdentifierShowsANewNotification) {
    ASSERT_TRUE(add(detection("meeting-detected-us.zoom.xos", "a")).ok());
    server->closeByUser(server->calls()[0].id);
    ASSERT_TRUE(waitForResponses(1));
    ASSERT_TRUE(add(detection("meeting-detected-us.zoom.xos", "b")).ok());
    EXPECT_EQ(server->calls()[1].replacesId, 0u);
}

TEST_F(DBusNotificationCenterTest, SignalsFromAnotherConnectionAreIgnored) {
    ASSERT_TRUE(add(detection("meeting-detected-us.zoom.xos", "a")).ok());
    const auto id = server->calls()[0].id;
    test::TestNotificationServer::emitActionInvokedFrom(bus.address(), id, "transcribe");
    ASSERT_TRUE(test::pumpUntil(loop, [&] {
        for (const auto& line : capture.sink().messages("Notifications")) {
            if (line.find("Ignored a notification answer") != std::string::npos) return true;
        }
        return false;
    }));
    EXPECT_THAT(responses, IsEmpty());

    // The real server's answer still counts.
    server->invokeAction(id, "dismiss");
    ASSERT_TRUE(waitForResponses(1));
    EXPECT_EQ(responses[0].actionIdentifier, "dismiss");
}

TEST_F(DBusNotificationCenterTest, TellsWhatTheServerSupports) {
    auto answer = support();
    ASSERT_TRUE(answer.ok()) << answer.error().description();
    EXPECT_TRUE(answer->available);
    EXPECT_EQ(answer->serverName, "test-server 1.0");
    EXPECT_THAT(answer->capabilities, ElementsAre("actions", "body", "sound"));
    EXPECT_TRUE(
        capture.sink().contains("Notifications", "Notification server test-server 1.0 shows actions, body, sound"));
}

TEST_F(DBusNotificationCenterTest, ABodyShownAsMarkupIsEscaped) {
    startServer({{"actions", "body", "body-markup"}, false, true});
    ASSERT_TRUE(add(detection("x", "\"<b>Q&A</b>\" — 1:00 transcript saved")).ok());
    EXPECT_EQ(server->calls().at(0).body, "\"&lt;b&gt;Q&amp;A&lt;/b&gt;\" — 1:00 transcript saved");
}

TEST_F(DBusNotificationCenterTest, AServerWithoutButtonsIsNoted) {
    startServer({{"body"}, false, true});
    ASSERT_TRUE(support().ok());
    EXPECT_TRUE(
        capture.sink().contains("Notifications", "Notification server test-server 1.0 shows no action buttons"));
}

TEST_F(DBusNotificationCenterTest, AServerThatDoesNotDescribeItselfStillShowsNotifications) {
    startServer({{}, false, false});
    ASSERT_TRUE(add(detection("x", "a <b>")).ok());
    EXPECT_EQ(server->calls().at(0).body, "a <b>") << "no markup without the capability";
    auto answer = support();
    ASSERT_TRUE(answer.ok());
    EXPECT_THAT(answer->capabilities, IsEmpty());
}

TEST_F(DBusNotificationCenterTest, ARefusedNotificationIsAnError) {
    startServer({{"actions"}, true, true});
    auto result = add(detection("x", "y"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().description(), "the test server refuses");
}

TEST_F(DBusNotificationCenterTest, WithoutANotificationServerRequestsAreDroppedAndLoggedOnce) {
    server.reset();
    EXPECT_TRUE(add(detection("a", "1")).ok());
    EXPECT_TRUE(add(detection("b", "2")).ok());
    const auto lines = capture.sink().messages("Notifications");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0],
                ::testing::StartsWith("Cannot show notifications: no notification server on the session bus"));

    // A server that starts later is used.
    startServer();
    EXPECT_TRUE(add(detection("c", "3")).ok());
    ASSERT_EQ(server->calls().size(), 1u);
    EXPECT_EQ(server->calls()[0].body, "3");
}

TEST_F(DBusNotificationCenterTest, ASupportRequestReportsAMissingServer) {
    server.reset();
    auto answer = support();
    ASSERT_FALSE(answer.ok());
    EXPECT_THAT(answer.error().description(), ::testing::StartsWith("no notification server on the session bus"));
    // The caller logs that; the requests after it do not log it again.
    EXPECT_TRUE(add(detection("a", "1")).ok());
    EXPECT_THAT(capture.sink().messages("Notifications"), IsEmpty());
}

TEST_F(DBusNotificationCenterTest, ThePendingWorkOfADestroyedCenterIsDropped) {
    bool answered = false;
    center->add(detection("a", "1"), [&](Result<void, NotificationError>) { answered = true; });
    center.reset();
    loop.runPending();
    EXPECT_FALSE(answered);
}

TEST(DBusNotificationCenterWithoutBus, RequestsAreDroppedAndTheOutageLoggedOnce) {
    ScopedLogCapture capture;
    VirtualMainLoop loop;
    test::ScratchFolder folder;
    DBusNotificationCenter center(loop, DBusNotificationOptions{"unix:path=" + (folder.path() / "no-bus").string()});
    int answers = 0;
    for (int i = 0; i < 3; ++i) {
        center.add(detection("a", "1"), [&](Result<void, NotificationError> result) {
            EXPECT_TRUE(result.ok());
            ++answers;
        });
    }
    ASSERT_TRUE(test::pumpUntil(loop, [&] { return answers == 3; }));
    const auto lines = capture.sink().messages("Notifications");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::StartsWith("Cannot show notifications: no session bus"));

    std::optional<Result<NotificationSupport, NotificationError>> answer;
    center.requestSupport([&](Result<NotificationSupport, NotificationError> result) { answer = std::move(result); });
    ASSERT_TRUE(test::pumpUntil(loop, [&] { return answer.has_value(); }));
    ASSERT_FALSE(answer->ok());
    EXPECT_THAT(answer->error().description(), ::testing::StartsWith("no session bus"));
}

}  // namespace
}  // namespace quillmere

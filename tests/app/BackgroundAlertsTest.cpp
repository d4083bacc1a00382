// What went wrong while the window is hidden reaches the desktop's
// notifications, once per message; a recovered meeting's "Open" selects it.

#include "app/BackgroundAlerts.h"

#include "app/AppTestHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each test drives the alerts through a harness of fakes. `h.center` keeps every notification
// request and category the alerts hand over, and `respond` plays back a user's choice on one of
// them.
class BackgroundAlertsTest : public ::testing::Test {
protected:
    // Bodies of the attention-category requests, in the order they were made. Recovered-meeting
    // notices use another category and are left out.
    std::vector<std::string> notified() const {
        std::vector<std::string> bodies;
        for (const auto& request : h.center.requests) {
            if (request.categoryIdentifier == NotificationService::kAttentionCategory) bodies.push_back(request.body);
        }
        return bodies;
    }
    // Alerts are only judged when the loop runs. A warning and a window shown before one settle
    // count as a single state, which the refused-start test relies on.
    void settle() { h.loop.runPending(); }

    AppHarness h;
    // Members are built in declaration order, so `h` exists before `alerts` takes references to
    // its parts, and `alerts` is destroyed first.
    BackgroundAlerts alerts{BackgroundAlerts::Services{h.loop, h.app, h.navigation, h.library, h.notifications}};
};

// Only arrivals count. The sequence is two warnings, then a repeat and a removal that add nothing,
// then an error, giving 3 notices.
TEST_F(BackgroundAlertsTest, EachBannerMessageIsNotifiedOnceWhileTheWindowIsHidden) {
    h.app.addWarning("Microphone disconnected");
    h.app.addWarning("No sound from other applications");
    settle();
    h.app.addWarning("Microphone disconnected");              // already shown
    h.app.removeWarning("No sound from other applications");  // going away is no news
    settle();
    h.app.setErrorMessage("Export failed: disk full");
    settle();
    EXPECT_THAT(notified(),
                ElementsAre("Microphone disconnected", "No sound from other applications", "Export failed: disk full"));

    // Gone and back again: news again.
    h.app.removeWarning("Microphone disconnected");
    // The removal gets a loop run of its own, so the message is absent at one settle before it
    // returns.
    settle();
    h.app.addWarning("Microphone disconnected");
    settle();
    // The three earlier notices plus the returning warning make 4.
    EXPECT_EQ(notified().size(), 4u);
    EXPECT_EQ(notified().back(), "Microphone disconnected");
}

TEST_F(BackgroundAlertsTest, WhatTheWindowShowsIsNotNotified) {
    h.navigation.showMainWindow();
    h.app.addWarning("Microphone disconnected");
    settle();
    EXPECT_THAT(notified(), IsEmpty());

    // Seen in the window: closing it does not repeat it.
    h.navigation.hideMainWindow();
    // Hiding the window later does not make an already-seen warning new.
    settle();
    EXPECT_THAT(notified(), IsEmpty());

    // New while hidden: notified.
    h.app.addWarning("No sound from other applications");
    settle();
    EXPECT_THAT(notified(), ElementsAre("No sound from other applications"));
}

TEST_F(BackgroundAlertsTest, AWarningThatBringsTheWindowUpIsReadThere) {
    // A refused start: the warning, then the window, in the same job.
    h.app.setWarning("Speech model not loaded — download one in Settings");
    h.navigation.showMainWindow();
    settle();
    EXPECT_THAT(notified(), IsEmpty());
}

TEST_F(BackgroundAlertsTest, OpenOnAWarningShowsTheWindow) {
    h.app.addWarning("Microphone disconnected");
    settle();
    // Asserted first, so reading request 0 below cannot go out of range.
    ASSERT_EQ(h.center.requests.size(), 1u);
    const auto& request = h.center.requests[0];
    h.center.respond(
        {request.identifier, request.categoryIdentifier, request.userInfo, NotificationService::kOpenAction});
    EXPECT_TRUE(h.navigation.isWindowVisible());
}

TEST_F(BackgroundAlertsTest, ARecoveredMeetingIsNotifiedAndOpenSelectsIt) {
    // A second meeting in the library makes the selection have to pick the right one, not merely
    // the only one.
    writtenMeeting(h, "Earlier", {AppHarness::segment("text")}, "");
    Meeting recovered = writtenMeeting(h, "Design review (recovered)", {AppHarness::segment("text")}, "");
    alerts.meetingRecovered(recovered);
    ASSERT_EQ(h.center.requests.size(), 1u);
    const auto request = h.center.requests[0];
    EXPECT_EQ(request.categoryIdentifier, NotificationService::kRecoveredCategory);
    EXPECT_THAT(request.body, ::testing::HasSubstr("Design review (recovered)"));
    const auto& categories = h.center.categories;
    const auto category = std::find_if(categories.begin(), categories.end(), [&](const NotificationCategory& c) {
        return c.identifier == request.categoryIdentifier;
    });
    ASSERT_NE(category, categories.end());
    ASSERT_EQ(category->actions.size(), 1u);
    EXPECT_EQ(category->actions[0].title, "Open");

    // The list is not read yet: the meeting is selected once it is.
    ASSERT_FALSE(h.library.hasMeetingsBeenLoaded());
    // Both the Open button and a click on the notification itself must show the window and select
    // the meeting. Each round first hides the window and clears the selection, so the second round
    // proves itself.
    for (const char* action : {NotificationService::kOpenAction, kDefaultNotificationAction}) {
        h.navigation.setSelectedDestination(std::nullopt);
        h.navigation.hideMainWindow();
        h.center.respond({request.identifier, request.categoryIdentifier, request.userInfo, action});
        // This runs until idle rather than one settle, because the selection has to wait for the
        // meeting list to be loaded.
        h.loop.runUntilIdle();
        EXPECT_TRUE(h.navigation.isWindowVisible()) << action;
        const Meeting* listed = nullptr;
        // The expected id comes from the loaded list, matched by output path.
        for (const auto& meeting : h.library.recentMeetings()) {
            if (meeting.outputPath == recovered.outputPath) listed = &meeting;
        }
        ASSERT_NE(listed, nullptr);
        EXPECT_EQ(h.navigation.selectedDestination(), SidebarDestination::meeting(listed->id)) << action;
    }

    // Closed without a choice: nothing opens.
    h.navigation.hideMainWindow();
    // A dismissal counts as closed without a choice.
    h.center.respond({request.identifier, request.categoryIdentifier, request.userInfo, kDismissNotificationAction});
    EXPECT_FALSE(h.navigation.isWindowVisible());
}

}  // namespace
}  // namespace quillmere::testing

// Where the user is, in virtual time: the window shown, hidden and closed
// with its presence, and the selected meeting kept over a new listing.

#include "app/AppTestHarness.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillmere::testing {
namespace {

class NavigationTest : public ::testing::Test {
protected:
    AppHarness h;
    Navigation& nav = h.navigation;
};

// A file read again gets a new id; the selected file stays selected.
TEST_F(NavigationTest, ASelectedMeetingStaysSelectedWhenTheListIsReadAgain) {
    writtenMeeting(h, "First", {AppHarness::segment("text")}, "");
    const Meeting second = writtenMeeting(h, "Second", {AppHarness::segment("text")}, "");
    h.library.reloadRecentMeetings();
    ASSERT_EQ(h.library.recentMeetings().size(), 2u);
    ASSERT_NE(h.library.meetingAt(*second.outputPath), nullptr);
    const Uuid oldId = h.library.meetingAt(*second.outputPath)->id;
    const auto selectedFile = second.outputPath;
    nav.setSelectedDestination(SidebarDestination::meeting(oldId));
    int selectionNotices = 0;
    auto subscription = nav.observe([&](const Navigation::Property& p) {
        if (p == Navigation::Property::selectedDestination) ++selectionNotices;
    });

    h.library.renameCompletedMeeting(second, "Second, renamed");
    ASSERT_TRUE(nav.selectedDestination());
    const Uuid* id = nav.selectedDestination()->meetingId();
    ASSERT_NE(id, nullptr);
    EXPECT_NE(*id, oldId);
    const auto chosen = std::find_if(h.library.recentMeetings().begin(), h.library.recentMeetings().end(),
                                     [&](const Meeting& m) { return m.id == *id; });
    ASSERT_NE(chosen, h.library.recentMeetings().end());
    EXPECT_EQ(chosen->outputPath, selectedFile);
    EXPECT_EQ(selectionNotices, 1);

    // A file that left the list leaves the selection as it was.
    h.library.setMeetings({});
    EXPECT_EQ(*nav.selectedDestination()->meetingId(), *id);
}

TEST_F(NavigationTest, WindowOperationsSetVisibilityAndTheWindowPresence) {
    h.config.hasCompletedOnboarding.set(true);
    nav.showSettings();
    EXPECT_EQ(nav.selectedDestination(), SidebarDestination::settings());
    EXPECT_TRUE(nav.isWindowVisible());
    EXPECT_EQ(h.presentation.presences.back(), WindowPresence::windowed);

    nav.toggleMainWindow();
    EXPECT_FALSE(nav.isWindowVisible());
    EXPECT_EQ(h.presentation.closed, 1);
    EXPECT_EQ(h.presentation.presences.back(), WindowPresence::trayOnly);

    nav.toggleMainWindow();
    EXPECT_TRUE(nav.isWindowVisible());
    EXPECT_EQ(h.presentation.shown, 2);

    nav.windowClosed();
    EXPECT_FALSE(nav.isWindowVisible());
    EXPECT_EQ(h.presentation.presences.back(), WindowPresence::trayOnly);

    // Pending onboarding keeps the application in the taskbar with the window closed.
    nav.setShowingOnboarding(true);
    nav.updateWindowPresence();
    EXPECT_EQ(h.presentation.presences.back(), WindowPresence::windowed);
}

}  // namespace
}  // namespace quillmere::testing

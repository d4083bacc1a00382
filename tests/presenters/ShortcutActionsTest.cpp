/*
 * Runs the global shortcut actions against a shared app harness and checks that each shortcut
 * changes the recording state only where it applies. Every test passes the harness's app state,
 * speech models, navigation and coordinator to runShortcut. It then reads the recording state, the
 * warnings, window visibility and the presentation counters that the harness exposes. Time moves
 * only when the harness loop is advanced, so a start request reaches recording only after the loop
 * runs.
 */
#include "presenters/ShortcutActions.h"

#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh harness, so window visibility, warnings and presentation counts start
// from their initial values.
struct ShortcutTest : ::testing::Test {
    AppHarness harness;
};

// With onboarding done and a progressive load started, the model is still downloading. A start
// request must then leave the state idle, warn once and bring the window up.
TEST_F(ShortcutTest, StartWhileTheModelDownloadsExplainsAndOpensTheWindow) {
    harness.config.hasCompletedOnboarding.set(true);
    harness.models.loadModelsProgressively();
    runShortcut(ShortcutName::startRecording, harness.app, harness.models, harness.navigation, &harness.coordinator);
    EXPECT_EQ(harness.app.recordingState(), RecordingState::idle);
    ASSERT_EQ(harness.app.warnings().size(), 1u);
    // rfind with position 0 matches only at the start of the string. This checks that the warning
    // begins with the given text, while the progress that follows is free to vary.
    EXPECT_EQ(harness.app.warnings().front().rfind("Still downloading the voice model (", 0), 0u);
    EXPECT_TRUE(harness.navigation.isWindowVisible());
    // The presentation counter shows that the warning path presented the window exactly once.
    EXPECT_EQ(harness.presentation.shown, 1);
}

TEST_F(ShortcutTest, EachShortcutActsOnlyInTheStatesThatFit) {
    harness.loadModels();
    // While nothing is recording, ending a meeting and pausing are both ignored.
    runShortcut(ShortcutName::endMeeting, harness.app, harness.models, harness.navigation, &harness.coordinator);
    runShortcut(ShortcutName::pauseResumeRecording, harness.app, harness.models, harness.navigation,
                &harness.coordinator);
    EXPECT_EQ(harness.app.recordingState(), RecordingState::idle);

    runShortcut(ShortcutName::startRecording, harness.app, harness.models, harness.navigation, &harness.coordinator);
    // The loop is advanced 1.6 s before recording is expected, which gives the start request time
    // to complete.
    harness.loop.advance(1600ms);
    EXPECT_EQ(harness.app.recordingState(), RecordingState::recording);
    // Already recording: nothing.
    runShortcut(ShortcutName::startRecording, harness.app, harness.models, harness.navigation, &harness.coordinator);
    // Pause/resume toggles: from recording it pauses, and a second press returns to recording.
    runShortcut(ShortcutName::pauseResumeRecording, harness.app, harness.models, harness.navigation,
                &harness.coordinator);
    EXPECT_EQ(harness.app.recordingState(), RecordingState::paused);
    runShortcut(ShortcutName::pauseResumeRecording, harness.app, harness.models, harness.navigation,
                &harness.coordinator);
    EXPECT_EQ(harness.app.recordingState(), RecordingState::recording);

    // Audio is appended before ending so the meeting has content to finish. Depending on how fast
    // finishing runs, the state is either a finishing state or already idle.
    harness.appendSystemAudio(2, 0.2f);
    runShortcut(ShortcutName::endMeeting, harness.app, harness.models, harness.navigation, &harness.coordinator);
    EXPECT_TRUE(isFinishingMeeting(harness.app.recordingState()) ||
                harness.app.recordingState() == RecordingState::idle);
    // Whatever state ending reached is kept. Neither pause/resume nor a second end may move it
    // while the meeting finishes.
    const RecordingState finishing = harness.app.recordingState();
    runShortcut(ShortcutName::pauseResumeRecording, harness.app, harness.models, harness.navigation,
                &harness.coordinator);
    runShortcut(ShortcutName::endMeeting, harness.app, harness.models, harness.navigation, &harness.coordinator);
    EXPECT_EQ(harness.app.recordingState(), finishing);
}

// From hidden, two toggles show and then hide the window, and each transition is counted once.
TEST_F(ShortcutTest, ToggleWindowShowsThenHides) {
    runShortcut(ShortcutName::toggleWindow, harness.app, harness.models, harness.navigation, &harness.coordinator);
    EXPECT_TRUE(harness.navigation.isWindowVisible());
    runShortcut(ShortcutName::toggleWindow, harness.app, harness.models, harness.navigation, &harness.coordinator);
    EXPECT_FALSE(harness.navigation.isWindowVisible());
    EXPECT_EQ(harness.presentation.shown, 1);
    EXPECT_EQ(harness.presentation.closed, 1);
}

}  // namespace
}  // namespace quillmere::testing

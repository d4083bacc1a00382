// The onboarding sheet in virtual time: the stored step, the gate on the
// permissions step and its two-second poll, and the end of onboarding.

#include "ui/onboarding/OnboardingView.h"
#include "ui/onboarding/PermissionRowView.h"
#include "ui/shell/MainWindow.h"

#include "ui/QtTestEnvironment.h"
#include "ui/UiTestSupport.h"
#include "ui/ViewServices.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

// Each stored value is paired with the step the view must open on. 0 to 3 map to the four steps in
// order, while an absent key and out-of-range values such as 7 or -1 fall back to welcome rather
// than to the nearest step.
TEST(OnboardingViewTest, OpensOnTheStoredStep) {
    const std::pair<std::optional<int>, OnboardingStep> cases[] = {
        {std::nullopt, OnboardingStep::welcome},
        {0, OnboardingStep::welcome},
        {1, OnboardingStep::permissions},
        {2, OnboardingStep::recordAutomatically},
        {3, OnboardingStep::ready},
        {7, OnboardingStep::welcome},
        {-1, OnboardingStep::welcome},
    };
    for (const auto& [stored, expected] : cases) {
        // One test body runs every case, so the trace labels a failure with the stored value, or
        // "missing" for the absent key.
        SCOPED_TRACE(stored ? std::to_string(*stored) : "missing");
        // A fresh harness for each case keeps one case's stored step from reaching the next.
        AppHarness harness;
        // The key is only written when the case has a value, so the nullopt case checks an absent
        // key, which is not the same as a stored 0.
        if (stored) harness.userDefaults.set(Onboarding::kStepKey, *stored);
        OnboardingView view(onboardingServices(harness));
        EXPECT_EQ(view.currentStep(), expected);
    }
}

TEST(OnboardingViewTest, StepsMoveForwardAndBackAndAreRemembered) {
    AppHarness harness;
    // System audio is granted up front so the permissions gate is open; without it the click that
    // leaves permissions below would stay put.
    harness.permissionProbe.systemAudio = true;
    OnboardingView view(onboardingServices(harness));
    EXPECT_TRUE(view.backButton()->isHidden());
    EXPECT_EQ(view.primaryButton()->text().toStdString(), "Get Started");

    // Each move writes the new step's index at once, so reopening the sheet lands on the same
    // step.
    view.primaryButton()->click();
    EXPECT_EQ(view.currentStep(), OnboardingStep::permissions);
    EXPECT_EQ(harness.userDefaults.integer(Onboarding::kStepKey), 1);
    EXPECT_FALSE(view.backButton()->isHidden());
    EXPECT_EQ(view.primaryButton()->text().toStdString(), "Continue");

    // Going back is remembered too: the stored index drops from 1 to 0.
    view.backButton()->click();
    EXPECT_EQ(view.currentStep(), OnboardingStep::welcome);
    EXPECT_EQ(harness.userDefaults.integer(Onboarding::kStepKey), 0);
    view.previous();  // at the start: nothing happens
    EXPECT_EQ(view.currentStep(), OnboardingStep::welcome);

    // Two clicks: welcome to permissions, then through the open gate to recordAutomatically.
    view.primaryButton()->click();
    view.primaryButton()->click();
    EXPECT_EQ(view.currentStep(), OnboardingStep::recordAutomatically);
    EXPECT_FALSE(view.backButton()->isHidden());
    EXPECT_EQ(view.primaryButton()->text().toStdString(), "Continue");
    view.primaryButton()->click();
    EXPECT_EQ(view.currentStep(), OnboardingStep::ready);
    // On the last step Back is hidden and the primary button reads "Get Started" again, as on the
    // first.
    EXPECT_TRUE(view.backButton()->isHidden());
    EXPECT_EQ(view.primaryButton()->text().toStdString(), "Get Started");
    view.next();  // at the end: nothing happens
    EXPECT_EQ(view.currentStep(), OnboardingStep::ready);
}

TEST(OnboardingViewTest, ContinueWaitsForSystemAudioWhichThePollNoticesWithinTwoSeconds) {
    AppHarness harness;  // microphone available, system audio not
    // Stored index 1 opens the view straight on the permissions step.
    harness.userDefaults.set(Onboarding::kStepKey, 1);
    OnboardingView view(onboardingServices(harness));
    ASSERT_EQ(view.currentStep(), OnboardingStep::permissions);
    // Showing the permissions step starts the permission poll.
    EXPECT_TRUE(harness.permissions.isPolling());
    EXPECT_FALSE(view.primaryButton()->isEnabled());
    EXPECT_TRUE(view.permissionRows()[0]->isGranted());
    // The calendar is optional and never blocks.
    EXPECT_TRUE(view.permissionRows()[2]->button()->isHidden());

    // A click while the gate is shut leaves the step unchanged.
    view.primaryButton()->click();
    EXPECT_EQ(view.currentStep(), OnboardingStep::permissions);

    // The user sets up the sound server; no click in the application.
    harness.permissionProbe.systemAudio = true;
    // The poll runs every two seconds: at 1900ms no poll has seen the new flag, and the 100ms
    // after that reach the 2000ms poll that opens the gate.
    harness.loop.advance(1900ms);
    EXPECT_FALSE(view.primaryButton()->isEnabled());
    harness.loop.advance(100ms);
    EXPECT_TRUE(view.primaryButton()->isEnabled());
    EXPECT_TRUE(view.permissionRows()[1]->isGranted());

    // The microphone going away closes the gate again.
    harness.permissionProbe.microphone = false;
    // The gate is re-checked on every poll, not just opened once, so a lost microphone disables
    // Continue one poll later.
    harness.loop.advance(2s);
    EXPECT_FALSE(view.primaryButton()->isEnabled());
    harness.permissionProbe.microphone = true;
    // One more full poll with the microphone back reopens the gate before the click.
    harness.loop.advance(2s);

    view.primaryButton()->click();
    EXPECT_EQ(view.currentStep(), OnboardingStep::recordAutomatically);
    // Leaving the permissions step stops the poll; stepping back onto it starts it again.
    EXPECT_FALSE(harness.permissions.isPolling());
    view.previous();
    EXPECT_TRUE(harness.permissions.isPolling());
}

TEST(OnboardingViewTest, GetStartedOnTheLastStepFinishesOnboarding) {
    AppHarness harness;
    // Index 3 is the ready step, so one click on "Get Started" finishes.
    harness.userDefaults.set(Onboarding::kStepKey, 3);
    harness.navigation.setShowingOnboarding(true);
    OnboardingView view(onboardingServices(harness));
    view.primaryButton()->click();
    EXPECT_FALSE(harness.navigation.showingOnboarding());
    EXPECT_TRUE(harness.config.hasCompletedOnboarding.get());
    // Finishing removes the stored step, so onboarding shown again would start from welcome.
    EXPECT_FALSE(harness.userDefaults.contains(Onboarding::kStepKey));
}

TEST(OnboardingViewTest, ThePermissionsHeadingAsksOnlyWhenSomethingIsMissing) {
    for (const bool systemAudio : {false, true}) {
        AppHarness harness;
        // The default harness grants the microphone, so system audio alone decides whether
        // anything is missing.
        harness.permissionProbe.systemAudio = systemAudio;
        harness.userDefaults.set(Onboarding::kStepKey, 1);
        OnboardingView view(onboardingServices(harness));
        EXPECT_EQ(view.permissionsHeading()->text().contains("needs a few permissions"), !systemAudio) << systemAudio;
    }
}

TEST(OnboardingViewTest, RecordingAutomaticallyIsShownAsSetAndKeepsItsDefault) {
    AppHarness harness;
    ASSERT_TRUE(harness.config.autoDetectMeetings.get());
    ASSERT_TRUE(harness.config.autoStartTranscription.get());
    harness.userDefaults.set(Onboarding::kStepKey, 2);
    OnboardingView view(onboardingServices(harness));
    ASSERT_EQ(view.currentStep(), OnboardingStep::recordAutomatically);
    // Both flags default to true, so the box shows checked without the view writing to config.
    EXPECT_TRUE(view.recordAutomatically()->isChecked()) << "the default is shown as it is, not changed";
    view.primaryButton()->click();
    EXPECT_TRUE(harness.config.autoStartTranscription.get());

    // The click above moved to ready; previous returns to this step.
    view.previous();
    view.recordAutomatically()->setChecked(false);
    // Unchecking only clears autoStartTranscription; detection stays on.
    EXPECT_FALSE(harness.config.autoStartTranscription.get()) << "off: a notification offers to record instead";
    EXPECT_TRUE(harness.config.autoDetectMeetings.get());

    // Detection off elsewhere: the step says it is off; turning it on turns on both.
    harness.config.autoDetectMeetings.set(false);
    harness.config.autoStartTranscription.set(true);
    // The box reflects both flags together and follows config changes made outside the view while
    // it is open.
    EXPECT_FALSE(view.recordAutomatically()->isChecked());
    view.recordAutomatically()->setChecked(true);
    EXPECT_TRUE(harness.config.autoDetectMeetings.get());
    EXPECT_TRUE(harness.config.autoStartTranscription.get());
}

TEST(OnboardingViewTest, TheLastStepSaysWhetherAModelIsReadyAndTheWholeTranscriptFolder) {
    AppHarness harness;
    harness.config.outputDirectory.set("/data/team/Meeting Transcripts");
    harness.userDefaults.set(Onboarding::kStepKey, 3);
    OnboardingView view(onboardingServices(harness));
    EXPECT_FALSE(view.modelStatus()->text().contains("ready:")) << "no model loaded yet";
    // The model status updates while the view is open, without reopening it.
    harness.loadModels();
    EXPECT_TRUE(view.modelStatus()->text().contains("ready")) << view.modelStatus()->text().toStdString();
    EXPECT_FALSE(view.modelStatus()->text().contains("download"));

    EXPECT_EQ(view.folderLabel()->text(), "/data/team/Meeting Transcripts");
    ASSERT_NE(view.changeFolderButton(), nullptr);
    view.changeFolderButton()->click();
    // The click stores the chosen folder in config and the label follows it.
    EXPECT_EQ(harness.config.outputDirectory.get(), std::filesystem::path("/srv/meetings/notes"));
    EXPECT_EQ(view.folderLabel()->text(), "/srv/meetings/notes");
}

TEST(OnboardingViewTest, DismissingLeavesOnboardingDueAndTheStepStored) {
    AppHarness harness;
    harness.userDefaults.set(Onboarding::kStepKey, 1);
    harness.navigation.setShowingOnboarding(true);
    OnboardingView view(onboardingServices(harness));
    // reject is a dismissal, not completion: the sheet goes away but completion stays unset, the
    // step stays stored and the poll stops.
    view.reject();
    EXPECT_FALSE(harness.navigation.showingOnboarding());
    EXPECT_FALSE(harness.config.hasCompletedOnboarding.get());
    EXPECT_EQ(harness.userDefaults.integer(Onboarding::kStepKey), 1);
    EXPECT_FALSE(harness.permissions.isPolling());
}

TEST(OnboardingViewTest, TheMainWindowPresentsTheSheetWhileOnboardingShows) {
    AppHarness harness;
    harness.navigation.setShowingOnboarding(true);
    MainWindow window(windowServices(harness));
    // The sheet is only created once the window is shown.
    EXPECT_EQ(window.onboarding(), nullptr);  // not before the window shows
    window.show();
    ASSERT_NE(window.onboarding(), nullptr);
    harness.onboarding.complete();
    // Processing events lets the sheet react to completion; the check accepts it either destroyed
    // or hidden.
    QApplication::processEvents();
    EXPECT_TRUE(window.onboarding() == nullptr || !window.onboarding()->isVisible());
    window.close();
}

}  // namespace
}  // namespace quillmere::testing

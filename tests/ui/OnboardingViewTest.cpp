// The onboarding sheet in virtual time: the stored step, the gate on the
// permissions step and its two-second poll, and the end of onboarding.

#include "ui/onboarding/OnboardingView.h"
#include "ui/onboarding/PermissionRowView.h"
#include "ui/shell/MainWindow.h"

#include "ui/QtTestEnvironment.h"
#include "ui/UiTestSupport.h"
#include "ui/ViewServices.h"

#include <QPushButton>

#include <gtest/gtest.h>

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

TEST(OnboardingViewTest, OpensOnTheStoredStep) {
    const std::pair<std::optional<int>, OnboardingStep> cases[] = {
        {std::nullopt, OnboardingStep::welcome},
        {0, OnboardingStep::welcome},
        {1, OnboardingStep::permissions},
        {2, OnboardingStep::ready},
        {7, OnboardingStep::welcome},
        {-1, OnboardingStep::welcome},
    };
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored ? std::to_string(*stored) : "missing");
        AppHarness harness;
        if (stored) harness.userDefaults.set(Onboarding::kStepKey, *stored);
        OnboardingView view(onboardingServices(harness));
        EXPECT_EQ(view.currentStep(), expected);
    }
}

TEST(OnboardingViewTest, StepsMoveForwardAndBackAndAreRemembered) {
    AppHarness harness;
    harness.permissionProbe.systemAudio = true;
    OnboardingView view(onboardingServices(harness));
    EXPECT_TRUE(view.backButton()->isHidden());
    EXPECT_EQ(view.primaryButton()->text().toStdString(), "Get Started");

    view.primaryButton()->click();
    EXPECT_EQ(view.currentStep(), OnboardingStep::permissions);
    EXPECT_EQ(harness.userDefaults.integer(Onboarding::kStepKey), 1);
    EXPECT_FALSE(view.backButton()->isHidden());
    EXPECT_EQ(view.primaryButton()->text().toStdString(), "Continue");

    view.backButton()->click();
    EXPECT_EQ(view.currentStep(), OnboardingStep::welcome);
    EXPECT_EQ(harness.userDefaults.integer(Onboarding::kStepKey), 0);
    view.previous();  // at the start: nothing happens
    EXPECT_EQ(view.currentStep(), OnboardingStep::welcome);

    view.primaryButton()->click();
    view.primaryButton()->click();
    EXPECT_EQ(view.currentStep(), OnboardingStep::ready);
    EXPECT_TRUE(view.backButton()->isHidden());
    EXPECT_EQ(view.primaryButton()->text().toStdString(), "Get Started");
    view.next();  // at the end: nothing happens
    EXPECT_EQ(view.currentStep(), OnboardingStep::ready);
}

TEST(OnboardingViewTest, ContinueWaitsForSystemAudioWhichThePollNoticesWithinTwoSeconds) {
    AppHarness harness;  // microphone available, system audio not
    harness.userDefaults.set(Onboarding::kStepKey, 1);
    OnboardingView view(onboardingServices(harness));
    ASSERT_EQ(view.currentStep(), OnboardingStep::permissions);
    EXPECT_TRUE(harness.permissions.isPolling());
    EXPECT_FALSE(view.primaryButton()->isEnabled());
    EXPECT_TRUE(view.permissionRows()[0]->isGranted());
    // The calendar is optional and never blocks.
    EXPECT_TRUE(view.permissionRows()[2]->button()->isHidden());

    view.primaryButton()->click();
    EXPECT_EQ(view.currentStep(), OnboardingStep::permissions);

    // The user sets up the sound server; no click in the application.
    harness.permissionProbe.systemAudio = true;
    harness.loop.advance(1900ms);
    EXPECT_FALSE(view.primaryButton()->isEnabled());
    harness.loop.advance(100ms);
    EXPECT_TRUE(view.primaryButton()->isEnabled());
    EXPECT_TRUE(view.permissionRows()[1]->isGranted());

    // The microphone going away closes the gate again.
    harness.permissionProbe.microphone = false;
    harness.loop.advance(2s);
    EXPECT_FALSE(view.primaryButton()->isEnabled());
    harness.permissionProbe.microphone = true;
    harness.loop.advance(2s);

    view.primaryButton()->click();
    EXPECT_EQ(view.currentStep(), OnboardingStep::ready);
    EXPECT_FALSE(harness.permissions.isPolling());
    view.previous();
    EXPECT_TRUE(harness.permissions.isPolling());
}

TEST(OnboardingViewTest, GetStartedOnTheLastStepFinishesOnboarding) {
    AppHarness harness;
    harness.userDefaults.set(Onboarding::kStepKey, 2);
    harness.navigation.setShowingOnboarding(true);
    OnboardingView view(onboardingServices(harness));
    view.primaryButton()->click();
    EXPECT_FALSE(harness.navigation.showingOnboarding());
    EXPECT_TRUE(harness.config.hasCompletedOnboarding.get());
    EXPECT_FALSE(harness.userDefaults.contains(Onboarding::kStepKey));
}

TEST(OnboardingViewTest, DismissingLeavesOnboardingDueAndTheStepStored) {
    AppHarness harness;
    harness.userDefaults.set(Onboarding::kStepKey, 1);
    harness.navigation.setShowingOnboarding(true);
    OnboardingView view(onboardingServices(harness));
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
    EXPECT_EQ(window.onboarding(), nullptr);  // not before the window shows
    window.show();
    ASSERT_NE(window.onboarding(), nullptr);
    harness.onboarding.complete();
    QApplication::processEvents();
    EXPECT_TRUE(window.onboarding() == nullptr || !window.onboarding()->isVisible());
    window.close();
}

}  // namespace
}  // namespace quillmere::testing

// The end of onboarding: stored, the list read, detection started only with a model.

#include "app/AppTestHarness.h"

#include <gtest/gtest.h>

namespace quillmere::testing {
namespace {

class OnboardingTest : public ::testing::Test {
protected:
    AppHarness h;
    AppState& app = h.app;
};

// Clears the onboarding flag and records completion in the config; the meeting list is read and
// detection starts once a model is loaded.
TEST_F(OnboardingTest, ClosingOnboardingStoresItLoadsTheListAndStartsDetectionWhenReady) {
    // A saved onboarding step must be gone from the stored defaults once onboarding completes.
    h.userDefaults.set(Onboarding::kStepKey, 3);
    h.config.autoDetectMeetings.set(true);
    h.navigation.setShowingOnboarding(true);
    h.models.loadModelsProgressively();
    // The one-minute bound lets the progressive model loading finish, so detection has a model to
    // start with.
    h.loop.runUntilIdle(1min);

    h.onboarding.complete();
    EXPECT_FALSE(h.navigation.showingOnboarding());
    EXPECT_TRUE(h.config.hasCompletedOnboarding.get());
    // A fresh UserDefaults over the same file shows that the key's removal reached the file
    // itself.
    EXPECT_FALSE(UserDefaults(h.userDefaults.file()).contains(Onboarding::kStepKey));
    EXPECT_TRUE(h.library.hasMeetingsBeenLoaded());
    EXPECT_TRUE(h.detection.isStarted());
    // Stops the detection started here, so its polling ends with the test.
    h.detection.stop();
}

// Auto-detection is on but no model was loaded, so complete() must leave detection off.
TEST_F(OnboardingTest, ClosingOnboardingWithoutAModelLeavesDetectionOff) {
    h.config.autoDetectMeetings.set(true);
    h.onboarding.complete();
    EXPECT_FALSE(h.detection.isStarted());
}

}  // namespace
}  // namespace quillmere::testing

/*
 * Checks the status icon animator, which watches the app's recording state and the speech models
 * and reports appearances to a callback. current() returns the latest appearance. Icon,
 * description and tint follow the recording state, a blink timer alternates the recording icon,
 * and the opacity pulses while a model downloads. Every timer runs on the harness loop, so tests
 * drive time by advancing it.
 */
#include "presenters/StatusIconAnimator.h"

#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;
using Tint = StatusIconAppearance::Tint;

// Every appearance passed to the callback is appended to shown, so tests can count updates over
// time.
struct AnimatorTest : ::testing::Test {
    AppHarness harness;
    std::vector<StatusIconAppearance> shown;
    // The animator is declared after harness and shown, so both exist before it is built and its
    // callback can safely use shown.
    StatusIconAnimator animator{harness.app, harness.models, harness.loop,
                                [this](const StatusIconAppearance& appearance) { shown.push_back(appearance); }};
};

TEST_F(AnimatorTest, EachStateHasItsIconAndDescription) {
    struct Case {
        RecordingState state;
        const char* icon;
        const char* description;
        Tint tint;
    };
    // Exporting and processing share the processing look, and only recording is tinted.
    for (const Case& c : {Case{RecordingState::recording, "record.circle.fill", "Quillmere — Recording", Tint::red},
                          Case{RecordingState::paused, "pause.circle.fill", "Quillmere — Paused", Tint::none},
                          Case{RecordingState::exporting, "ellipsis.circle", "Quillmere — Processing", Tint::none},
                          Case{RecordingState::processing, "ellipsis.circle", "Quillmere — Processing", Tint::none},
                          Case{RecordingState::idle, "note.text", "Quillmere — Ready", Tint::none}}) {
        harness.app.setRecordingState(c.state);
        // The state name is printed on failure to show which case broke.
        EXPECT_EQ(animator.current().icon, c.icon) << toString(c.state);
        EXPECT_EQ(animator.current().description, c.description);
        EXPECT_EQ(animator.current().tint, c.tint);
    }
}

TEST_F(AnimatorTest, RecordingBlinksEveryEightTenthsAndStopsWithTheRecording) {
    harness.app.setRecordingState(RecordingState::recording);
    EXPECT_EQ(animator.current().icon, "record.circle.fill");
    // The blink period is 800 ms. At 799 ms the icon is still filled, at 800 ms it flips to the
    // outline, and 800 ms later it is filled again.
    harness.loop.advance(799ms);
    EXPECT_EQ(animator.current().icon, "record.circle.fill");
    harness.loop.advance(1ms);
    EXPECT_EQ(animator.current().icon, "record.circle");
    harness.loop.advance(800ms);
    EXPECT_EQ(animator.current().icon, "record.circle.fill");

    harness.app.setRecordingState(RecordingState::paused);
    // After pausing, a 5 s advance must add no appearances, which proves the blink timer stopped.
    const size_t count = shown.size();
    harness.loop.advance(5s);
    EXPECT_EQ(shown.size(), count) << "no blinking once paused";
    EXPECT_EQ(animator.current().tint, Tint::none);
}

TEST_F(AnimatorTest, DownloadPulsesOpacityAndEndsOnTheCurrentStateAtFullOpacity) {
    // With onboarding done, a progressive load starts a download. The download icon, orange tint
    // and description replace the idle look.
    harness.config.hasCompletedOnboarding.set(true);
    harness.models.loadModelsProgressively();
    ASSERT_TRUE(harness.models.isDownloadingModel());
    EXPECT_EQ(animator.current().icon, "arrow.down.circle");
    EXPECT_EQ(animator.current().tint, Tint::orange);
    EXPECT_EQ(animator.current().description, "Quillmere — Downloading");
    // Running the loop until idle lets the download finish. The icon returns to the idle look at
    // full opacity.
    harness.loop.runUntilIdle(1min);
    EXPECT_FALSE(harness.models.isDownloadingModel());
    EXPECT_EQ(animator.current().icon, "note.text");
    EXPECT_EQ(animator.current().opacity, 1.0);
}

// A state whose model load waits until the test runs it, so the download lasts.
TEST(StatusIconPulse, OpacityAlternatesEverySixTenthsWhileTheDownloadLasts) {
    AppHarness harness;
    std::vector<std::function<void()>> heldLoads;
    // The load runner stores jobs instead of running them, so the download cannot complete until
    // the test runs them. The last argument runs its work at once.
    TranscriptionService transcription(
        harness.loop, harness.loader, [&](std::function<void()> job) { heldLoads.push_back(std::move(job)); },
        runAtOnce);
    LiveTranscript transcript(harness.loop);
    AppState state(AppState::Services{harness.loop, harness.library, transcript});
    SpeechModels models(SpeechModels::Services{harness.loop, harness.config, transcription, state, harness.navigation});
    // An empty callback is passed because only current() is read here.
    StatusIconAnimator animator(state, models, harness.loop, {});
    harness.config.hasCompletedOnboarding.set(true);
    models.loadModelsProgressively();
    ASSERT_TRUE(models.isDownloadingModel());

    std::vector<double> opacities;
    for (int tick = 0; tick < 4; ++tick) {
        harness.loop.advance(600ms);
        opacities.push_back(animator.current().opacity);
    }
    // Each 600 ms tick flips the opacity between 0.4 and 1.0, and the first tick dims it.
    EXPECT_EQ(opacities, (std::vector<double>{0.4, 1.0, 0.4, 1.0}));
    // A recording state change replaces the icon while the pulse goes on.
    state.setRecordingState(RecordingState::paused);
    EXPECT_EQ(animator.current().icon, "pause.circle.fill");
    harness.loop.advance(600ms);
    EXPECT_EQ(animator.current().opacity, 0.4);

    // Running the held loads lets the download end. The opacity settles at 1.0 and the paused icon
    // stays.
    for (auto& load : heldLoads) load();
    harness.loop.runUntilIdle(1min);
    EXPECT_FALSE(models.isDownloadingModel());
    EXPECT_EQ(animator.current().opacity, 1.0);
    EXPECT_EQ(animator.current().icon, "pause.circle.fill");
}

}  // namespace
}  // namespace quillmere::testing

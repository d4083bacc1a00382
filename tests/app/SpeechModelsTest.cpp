// The speech models in virtual time: loading at start (the small model first
// on the very first launch), the background upgrade, switching from the
// settings, and the guard that refuses a start without a model.

#include "app/AppTestHarness.h"

#include "platform/Log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace quillmere::testing {
namespace {

using ::testing::ElementsAre;

// The references point into the harness, so the tests reach its state and its models without going
// through h.
class SpeechModelsTest : public ::testing::Test {
protected:
    AppHarness h;
    AppState& app = h.app;
    SpeechModels& models = h.models;
};

TEST_F(SpeechModelsTest, LoadsTheConfiguredModelOnceOnboardingIsDone) {
    ScopedLogCapture capture;
    h.config.hasCompletedOnboarding.set(true);
    h.config.selectedModel.set(WhisperModel::largev3);
    bool done = false;
    // The download flag is already set when the call returns, before the loop has run any of the
    // work.
    models.loadModelsProgressively([&] { done = true; });
    EXPECT_TRUE(models.isDownloadingModel());
    h.loop.runUntilIdle(1min);

    EXPECT_TRUE(done);
    EXPECT_TRUE(models.isModelLoaded());
    EXPECT_FALSE(models.isDownloadingModel());
    // Progress reaches exactly 1.0 once the load succeeds.
    EXPECT_EQ(models.modelLoadingProgress(), 1.0);
    EXPECT_EQ(h.transcription.modelName(), "openai_whisper-large-v3");
    // The log names the model's file when loading starts and its display name once it is loaded.
    EXPECT_THAT(capture.sink().messages("AppState"),
                ElementsAre("Loading model: openai_whisper-large-v3", "Model loaded: Large v3 (Multilingual)"));
}

TEST_F(SpeechModelsTest, AFailedLoadSaysSoAndRefusesRecording) {
    ScopedLogCapture capture;
    h.config.hasCompletedOnboarding.set(true);
    // With onboarding completed, only the configured model is loaded, here the default medium, so
    // its failed download leaves no model at all.
    h.loader->failDownload("openai_whisper-medium");
    models.loadModelsProgressively();
    h.loop.runUntilIdle(1min);

    EXPECT_FALSE(models.isModelLoaded());
    EXPECT_FALSE(models.isDownloadingModel());
    ASSERT_TRUE(app.errorMessage());
    EXPECT_THAT(*app.errorMessage(), ::testing::StartsWith("Failed to load speech model: "));
    // A refused guard adds the warning, shows the window and counts one presentation, as the next
    // lines check.
    EXPECT_FALSE(models.guardModelReady());
    EXPECT_EQ(joined(app.warnings()), "Speech model not loaded — download one in Settings");
    EXPECT_TRUE(h.navigation.isWindowVisible());
    EXPECT_EQ(h.presentation.shown, 1);
}

// Whatever the user chose stays chosen: the first launch loads the small
// model for immediate use, then the chosen one, and writes no choice of its own.
TEST_F(SpeechModelsTest, FirstLaunchLoadsTheSmallModelFirstThenTheChosenOneAndNeverChangesTheChoice) {
    // The final models are listed in load order, and stored is the text the saved settings must
    // hold for the choice.
    struct Case {
        WhisperModel chosen;
        std::vector<std::string> finalModelsLoaded;
        // The live preview's model beside each: multilingual beside a multilingual final model.
        std::vector<std::string> previewModelsLoaded;
        const char* stored;
    };
    // The two preview model names, used below to sort every creation into preview or final.
    const std::string tiny(kPreviewModelName);
    const std::string tinyMultilingual(kMultilingualPreviewModelName);
    const Case cases[] = {
        {WhisperModel::smallEn, {"openai_whisper-small"}, {tiny}, "small.en"},
        {WhisperModel::mediumEn, {"openai_whisper-small", "openai_whisper-medium"}, {tiny, tiny}, "medium.en"},
        {WhisperModel::largev3,
         {"openai_whisper-small", "openai_whisper-large-v3"},
         {tiny, tinyMultilingual},
         "large-v3"},
    };
    // Worked through: Medium gives small then medium with two English previews; Large v3 gives
    // small then large-v3, and its preview is the multilingual one; Small loads once, since the
    // first model already is the choice.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        AppHarness h;
        h.config.selectedModel.set(c.chosen);
        h.models.loadModelsProgressively();
        h.loop.runUntilIdle(1min);

        EXPECT_TRUE(h.models.isModelLoaded());
        EXPECT_EQ(h.transcription.modelName(), c.finalModelsLoaded.back());
        std::vector<std::string> finals;
        std::vector<std::string> previews;
        // The loader records every engine it created, previews included, so splitting by name
        // separates the two kinds.
        for (const auto& name : h.loader->creations()) {
            (name == tiny || name == tinyMultilingual ? previews : finals).push_back(name);
        }
        EXPECT_EQ(finals, c.finalModelsLoaded);
        EXPECT_EQ(previews, c.previewModelsLoaded);
        EXPECT_EQ(h.config.selectedModel.get(), c.chosen);
        // Reading the settings back from storage shows the choice saved on disk is still the
        // user's.
        EXPECT_EQ(MeetingConfiguration::load(h.config.storageURL())->selectedModel,
                  std::optional<std::string>(c.stored));
    }
}

// The small-model-first path belongs to the very first launch. Onboarding may
// never be completed (a headless install): the path still runs only once.
TEST_F(SpeechModelsTest, TheFirstLaunchPathRunsOnceWithOrWithoutOnboarding) {
    struct Case {
        const char* name;
        bool onboardingCompleted;
        bool launchedBefore;
        bool smallFirst;
        // Defaults to Medium; only the last case chooses Small at the earlier launch.
        WhisperModel chosenAtTheEarlierLaunch = WhisperModel::mediumEn;
    };
    const Case cases[] = {
        {"very first launch", false, false, true},
        {"second launch, onboarding never completed", false, true, false},
        {"onboarding completed", true, false, false},
        {"onboarding completed, launched before", true, true, false},
        {"Small chosen at the first launch, Medium since", false, true, false, WhisperModel::smallEn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness h;
        h.config.hasCompletedOnboarding.set(c.onboardingCompleted);
        if (c.launchedBefore) {
            // The earlier launch, then a restart on the same settings.
            h.config.selectedModel.set(c.chosenAtTheEarlierLaunch);
            h.models.loadModelsProgressively();
            h.loop.runUntilIdle(1min);
            // The user's later choice, before the restart.
            h.config.selectedModel.set(WhisperModel::mediumEn);
        }
        // A new service and models object on the same loader, settings and user defaults stand for
        // the restarted app.
        TranscriptionService transcription(h.loop, h.loader, runAtOnce, runAtOnce);
        SpeechModels models(
            SpeechModels::Services{h.loop, h.config, transcription, h.app, h.navigation, &h.userDefaults});
        // Only creations after the restart are counted, so the earlier launch's small model is not
        // counted again.
        const size_t before = h.loader->creations().size();
        models.loadModelsProgressively();
        h.loop.runUntilIdle(1min);
        const std::vector<std::string> all = h.loader->creations();
        const std::vector<std::string> loaded(all.begin() + static_cast<long>(before), all.end());
        // The small model is created once, and only on the very first launch; in the last case
        // Small was the earlier choice, yet the restart loads Medium straight away.
        EXPECT_EQ(std::count(loaded.begin(), loaded.end(), "openai_whisper-small"), c.smallFirst ? 1 : 0);
        EXPECT_EQ(transcription.modelName(), "openai_whisper-medium");
        EXPECT_EQ(h.config.selectedModel.get(), WhisperModel::mediumEn);
    }
}

TEST_F(SpeechModelsTest, TheBackgroundUpgradeWaitsForTheRecordingToEnd) {
    h.config.selectedModel.set(WhisperModel::largev3);
    models.loadModelsProgressively();
    // The recording begins before the loop has run, so the small model is still loading.
    app.setRecordingState(RecordingState::recording);  // before the small model is ready
    // Running the pending work finishes the small model; the upgrade is then held back while the
    // recording lasts.
    h.loop.runPending();
    ASSERT_TRUE(models.isModelLoaded());
    h.loop.advance(10s);
    EXPECT_EQ(h.transcription.modelName(), "openai_whisper-small");
    app.setRecordingState(RecordingState::idle);
    // After the recording ends, two seconds pass and the loop is drained; the upgrade then runs.
    h.loop.advance(2s);
    h.loop.runUntilIdle(1min);
    EXPECT_EQ(h.transcription.modelName(), "openai_whisper-large-v3");
    EXPECT_EQ(h.config.selectedModel.get(), WhisperModel::largev3);
}

TEST_F(SpeechModelsTest, AFailedUpgradeKeepsTheSmallModelAndTheSetting) {
    ScopedLogCapture capture;
    // The default medium upgrade fails after the small model has loaded, so recording stays
    // possible and no error message is set.
    h.loader->failDownload("openai_whisper-medium");
    models.loadModelsProgressively();
    h.loop.runUntilIdle(1min);
    EXPECT_TRUE(models.isModelLoaded());
    EXPECT_EQ(h.config.selectedModel.get(), WhisperModel::mediumEn);  // the default, untouched
    EXPECT_FALSE(app.errorMessage());
    const auto messages = capture.sink().messages("AppState");
    ASSERT_FALSE(messages.empty());
    // The failure appears only as the last log line.
    EXPECT_THAT(messages.back(), ::testing::StartsWith("Background model upgrade to Medium (recommended) failed: "));
}

TEST_F(SpeechModelsTest, ReloadingTheLoadedModelDoesNothingAndAnotherIsRefusedWhileRecording) {
    h.loadModels();
    // The number of creations so far shows that a reload of the same model creates no engine.
    const auto creations = h.loader->creations().size();
    models.reloadModel(WhisperModel::mediumEn);
    h.loop.runUntilIdle(1min);
    EXPECT_EQ(h.loader->creations().size(), creations);
    EXPECT_TRUE(app.warnings().empty());

    app.setRecordingState(RecordingState::recording);
    // Refused while recording: a warning appears, and the loaded medium model stays in use.
    models.reloadModel(WhisperModel::largev3);
    h.loop.runUntilIdle(1min);
    EXPECT_EQ(joined(app.warnings()), "Cannot change model while recording");
    EXPECT_EQ(h.transcription.modelName(), "openai_whisper-medium");
    EXPECT_TRUE(models.isModelLoaded());
}

TEST_F(SpeechModelsTest, ReloadingAnotherModelLoadsIt) {
    h.loadModels();
    models.reloadModel(WhisperModel::largev3);
    // The reload clears the loaded flag at once and sets the download flag before the loop runs.
    EXPECT_FALSE(models.isModelLoaded());
    EXPECT_TRUE(models.isDownloadingModel());
    h.loop.runUntilIdle(1min);
    EXPECT_TRUE(models.isModelLoaded());
    EXPECT_EQ(h.transcription.modelName(), "openai_whisper-large-v3");
}

// The switch fails; the engine loaded before stays in use.
TEST_F(SpeechModelsTest, AFailedModelChangeKeepsThePreviousModelUsable) {
    struct Case {
        const char* name;
        // Each case breaks the small model in a different way, either its download or the creation
        // of its engine.
        std::function<void(FakeEngineLoader&)> breakSmallModel;
    };
    const Case cases[] = {
        {"download fails", [](FakeEngineLoader& loader) { loader.failDownload("openai_whisper-small"); }},
        {"file does not load", [](FakeEngineLoader& loader) { loader.failCreation("openai_whisper-small"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness h;
        AppState& app = h.app;
        SpeechModels& models = h.models;
        h.loadModels();
        // Broken after medium has loaded, so the switch to small fails while an engine is already
        // in use.
        c.breakSmallModel(*h.loader);
        models.reloadModel(WhisperModel::smallEn);
        h.loop.runUntilIdle(1min);
        ASSERT_TRUE(app.errorMessage());
        EXPECT_THAT(*app.errorMessage(), ::testing::StartsWith("Failed to load Small model: "));
        EXPECT_FALSE(models.isDownloadingModel());
        EXPECT_EQ(h.transcription.modelName(), "openai_whisper-medium");
        EXPECT_TRUE(models.isModelLoaded()) << "the medium model is still loaded";

        // Recording is not blocked, and choosing the loaded model again is no change.
        EXPECT_TRUE(models.guardModelReady());
        models.reloadModel(WhisperModel::mediumEn);
        h.loop.runUntilIdle(1min);
        EXPECT_TRUE(models.isModelLoaded());
        h.startRecording();
        EXPECT_EQ(app.recordingState(), RecordingState::recording);
        h.stopAndFinish();
    }
}

TEST_F(SpeechModelsTest, GuardPassesOnlyWithALoadedModel) {
    // With no model loaded, the guard refuses.
    EXPECT_FALSE(models.guardModelReady());
    h.loadModels();
    // The presentation count and the warnings left over from loading are reset, so the checks
    // below show that a passing guard adds neither.
    h.presentation.shown = 0;
    app.clearWarnings();
    EXPECT_TRUE(models.guardModelReady());
    EXPECT_TRUE(app.warnings().empty());
    EXPECT_EQ(h.presentation.shown, 0);
}

}  // namespace
}  // namespace quillmere::testing

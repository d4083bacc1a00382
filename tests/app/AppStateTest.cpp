// The application state in virtual time: segment intake, the preview
// throttle, model loading and the model guard, resuming and renaming the
// recording, the selection kept over a new listing, and windows.

#include "app/AppTestHarness.h"

#include "platform/FileSystem.h"
#include "platform/Log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace quillmere::testing {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> texts(const std::vector<TranscriptSegment>& segments) {
    std::vector<std::string> result;
    for (const auto& s : segments) result.push_back(s.text);
    return result;
}

class AppStateTest : public ::testing::Test {
protected:
    AppHarness h;
    AppState& app = h.app;
};

// --- Segment intake ----------------------------------------------------------------

TEST_F(AppStateTest, ConsecutiveFinalsOfOneSpeakerBecomeOneSegmentWithTheFirstIdAndTime) {
    const auto first = AppHarness::segment("Hello there.", SpeakerLabel::you(), false, 0.0);
    const auto second = AppHarness::segment("How are you?", SpeakerLabel::you(), false, 5.0);
    app.handleSegmentTranscribed(first);
    app.handleSegmentTranscribed(second);

    ASSERT_EQ(app.liveSegments().size(), 1u);
    EXPECT_EQ(app.liveSegments()[0].text, "Hello there. How are you?");
    EXPECT_EQ(app.liveSegments()[0].id, first.id);
    EXPECT_EQ(app.liveSegments()[0].timestamp, 0.0);
    EXPECT_FALSE(app.liveSegments()[0].isPreview);
}

TEST_F(AppStateTest, FinalsOfAnotherSpeakerArePlacedAfterAPreviewThatStaysWhereItIs) {
    struct Case {
        const char* name;
        SpeakerLabel finalSpeaker;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"same speaker merges into the last final", SpeakerLabel::you(), {"one two", "preview"}},
        {"other speaker is appended", SpeakerLabel::others(), {"one", "preview", "two"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.setLiveSegments({});
        app.handleSegmentTranscribed(AppHarness::segment("one", SpeakerLabel::you()));
        const auto preview = AppHarness::segment("preview", SpeakerLabel::you(), true, 5.0);
        app.handleSegmentTranscribed(preview);
        app.handleSegmentTranscribed(AppHarness::segment("two", c.finalSpeaker, false, 5.0));
        EXPECT_EQ(texts(app.liveSegments()), c.expected);
        EXPECT_EQ(app.liveSegments()[1].id, preview.id);
    }
}

TEST_F(AppStateTest, EachChangeOfTheLiveTranscriptSaysWhereItBegins) {
    std::vector<size_t> from;
    auto subscription = app.observe([&](const AppState::Property& p) {
        if (p == AppState::Property::liveSegments) from.push_back(app.liveSegmentsChangedFrom());
    });
    app.handleSegmentTranscribed(AppHarness::segment("one", SpeakerLabel::you()));  // appended at 0
    auto preview = AppHarness::segment("pre", SpeakerLabel::you(), true, 5.0);
    app.handleSegmentTranscribed(preview);                                            // appended at 1
    app.handleSegmentTranscribed(AppHarness::segment("two", SpeakerLabel::you()));    // merged into 0
    app.handleSegmentTranscribed(AppHarness::segment("hi", SpeakerLabel::others()));  // appended at 2
    preview.isPreview = false;
    app.handleSegmentUpdated(preview);  // replaced at 1
    app.setLiveSegments({});            // everything
    EXPECT_THAT(from, ElementsAre(0u, 1u, 0u, 2u, 1u, 0u));
}

TEST_F(AppStateTest, FivePreviewUpdatesInAFractionOfASecondShowTheFirstAtOnceAndOnlyTheNewestAtTheNextTick) {
    std::vector<std::vector<std::string>> shown;
    auto subscription = app.observe([&](const AppState::Property& p) {
        if (p == AppState::Property::liveSegments) shown.push_back(texts(app.liveSegments()));
    });
    auto preview = AppHarness::segment("", SpeakerLabel::you(), true);
    for (int i = 1; i <= 5; ++i) {
        preview.text = "update " + std::to_string(i);
        app.handleSegmentUpdated(preview);
        if (i < 5) h.loop.advance(75ms);
    }
    EXPECT_THAT(shown, ElementsAre(ElementsAre("update 1")));
    h.loop.advance(700ms);  // 1.0 s after the first
    EXPECT_THAT(shown, ElementsAre(ElementsAre("update 1"), ElementsAre("update 5")));
    h.loop.advance(3s);  // nothing pending: the ticks change nothing
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_TRUE(app.isPreviewThrottleRunning());

    // The final version ends the throttle and replaces the preview at once.
    auto finalSegment = preview;
    finalSegment.isPreview = false;
    finalSegment.text = "final text";
    app.handleSegmentUpdated(finalSegment);
    EXPECT_FALSE(app.isPreviewThrottleRunning());
    EXPECT_THAT(texts(app.liveSegments()), ElementsAre("final text"));
}

TEST_F(AppStateTest, CancellingTheThrottleDropsThePendingPreview) {
    auto preview = AppHarness::segment("first", SpeakerLabel::you(), true);
    app.handleSegmentUpdated(preview);
    preview.text = "second";
    app.handleSegmentUpdated(preview);
    app.cancelPreviewThrottle();
    h.loop.advance(3s);
    EXPECT_THAT(texts(app.liveSegments()), ElementsAre("first"));
    EXPECT_FALSE(app.isPreviewThrottleRunning());
}

TEST_F(AppStateTest, MirrorsTheChunkLoopsStateWhenItChanges) {
    h.loadModels();
    h.chunkLoop.startLoop();
    h.mic.buffer().append(std::vector<float>(170'000, 0.1f));
    bool sawProcessing = false;
    auto subscription = app.observe([&](const AppState::Property& p) {
        if (p == AppState::Property::isTranscribing && app.isTranscribing()) sawProcessing = true;
    });
    h.loop.advance(1s);
    EXPECT_TRUE(sawProcessing);
    EXPECT_FALSE(app.isTranscribing());
    EXPECT_FALSE(app.liveSegments().empty());  // the segment reached the intake
    h.chunkLoop.stopLoop();
}

// --- Models ------------------------------------------------------------------------

TEST_F(AppStateTest, LoadsTheConfiguredModelOnceOnboardingIsDone) {
    ScopedLogCapture capture;
    h.config.hasCompletedOnboarding.set(true);
    h.config.selectedModel.set(WhisperModel::largev3);
    bool done = false;
    app.loadModelsProgressively([&] { done = true; });
    EXPECT_TRUE(app.isDownloadingModel());
    h.loop.runUntilIdle(1min);

    EXPECT_TRUE(done);
    EXPECT_TRUE(app.isModelLoaded());
    EXPECT_FALSE(app.isDownloadingModel());
    EXPECT_EQ(app.modelLoadingProgress(), 1.0);
    EXPECT_EQ(h.transcription.modelName(), "openai_whisper-large-v3");
    EXPECT_THAT(capture.sink().messages("AppState"),
                ElementsAre("Loading model: openai_whisper-large-v3", "Model loaded: Large v3 (Multilingual)"));
}

TEST_F(AppStateTest, AFailedLoadSaysSoAndRefusesRecording) {
    ScopedLogCapture capture;
    h.config.hasCompletedOnboarding.set(true);
    h.loader->failDownload("openai_whisper-medium");
    app.loadModelsProgressively();
    h.loop.runUntilIdle(1min);

    EXPECT_FALSE(app.isModelLoaded());
    EXPECT_FALSE(app.isDownloadingModel());
    ASSERT_TRUE(app.errorMessage());
    EXPECT_THAT(*app.errorMessage(), ::testing::StartsWith("Failed to load speech model: "));
    EXPECT_FALSE(app.guardModelReady());
    EXPECT_EQ(joined(app.warnings()), "Speech model not loaded — download one in Settings");
    EXPECT_TRUE(app.isWindowVisible());
    EXPECT_EQ(h.presentation.shown, 1);
}

// Whatever the user chose stays chosen: the first launch loads the small
// model for immediate use, then the chosen one, and writes no choice of its own.
TEST_F(AppStateTest, FirstLaunchLoadsTheSmallModelFirstThenTheChosenOneAndNeverChangesTheChoice) {
    struct Case {
        WhisperModel chosen;
        std::vector<std::string> finalModelsLoaded;
        const char* stored;
    };
    const Case cases[] = {
        {WhisperModel::smallEn, {"openai_whisper-small"}, "small.en"},
        {WhisperModel::mediumEn, {"openai_whisper-small", "openai_whisper-medium"}, "medium.en"},
        {WhisperModel::largev3, {"openai_whisper-small", "openai_whisper-large-v3"}, "large-v3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        AppHarness h;
        h.config.selectedModel.set(c.chosen);
        h.app.loadModelsProgressively();
        h.loop.runUntilIdle(1min);

        EXPECT_TRUE(h.app.isModelLoaded());
        EXPECT_EQ(h.transcription.modelName(), c.finalModelsLoaded.back());
        std::vector<std::string> finals;
        for (const auto& name : h.loader->creations()) {
            if (name != kPreviewModelName) finals.push_back(name);
        }
        EXPECT_EQ(finals, c.finalModelsLoaded);
        EXPECT_EQ(h.config.selectedModel.get(), c.chosen);
        EXPECT_EQ(MeetingConfiguration::load(h.config.storageURL())->selectedModel,
                  std::optional<std::string>(c.stored));
    }
}

// The small-model-first path belongs to the very first launch. Onboarding may
// never be completed (a headless install): the path still runs only once.
TEST_F(AppStateTest, TheFirstLaunchPathRunsOnceWithOrWithoutOnboarding) {
    struct Case {
        const char* name;
        bool onboardingCompleted;
        bool launchedBefore;
        bool smallFirst;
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
            h.app.loadModelsProgressively();
            h.loop.runUntilIdle(1min);
            h.config.selectedModel.set(WhisperModel::mediumEn);
        }
        TranscriptionService transcription(h.loop, h.loader, runAtOnce, runAtOnce);
        AppState app(AppState::Services{h.loop, h.config, transcription, h.library, nullptr, &h.userDefaults});
        const size_t before = h.loader->creations().size();
        app.loadModelsProgressively();
        h.loop.runUntilIdle(1min);
        const std::vector<std::string> all = h.loader->creations();
        const std::vector<std::string> loaded(all.begin() + static_cast<long>(before), all.end());
        EXPECT_EQ(std::count(loaded.begin(), loaded.end(), "openai_whisper-small"), c.smallFirst ? 1 : 0);
        EXPECT_EQ(transcription.modelName(), "openai_whisper-medium");
        EXPECT_EQ(h.config.selectedModel.get(), WhisperModel::mediumEn);
    }
}

TEST_F(AppStateTest, TheBackgroundUpgradeWaitsForTheRecordingToEnd) {
    h.config.selectedModel.set(WhisperModel::largev3);
    app.loadModelsProgressively();
    app.setRecordingState(RecordingState::recording);  // before the small model is ready
    h.loop.runPending();
    ASSERT_TRUE(app.isModelLoaded());
    h.loop.advance(10s);
    EXPECT_EQ(h.transcription.modelName(), "openai_whisper-small");
    app.setRecordingState(RecordingState::idle);
    h.loop.advance(2s);
    h.loop.runUntilIdle(1min);
    EXPECT_EQ(h.transcription.modelName(), "openai_whisper-large-v3");
    EXPECT_EQ(h.config.selectedModel.get(), WhisperModel::largev3);
}

TEST_F(AppStateTest, AFailedUpgradeKeepsTheSmallModelAndTheSetting) {
    ScopedLogCapture capture;
    h.loader->failDownload("openai_whisper-medium");
    app.loadModelsProgressively();
    h.loop.runUntilIdle(1min);
    EXPECT_TRUE(app.isModelLoaded());
    EXPECT_EQ(h.config.selectedModel.get(), WhisperModel::mediumEn);  // the default, untouched
    EXPECT_FALSE(app.errorMessage());
    const auto messages = capture.sink().messages("AppState");
    ASSERT_FALSE(messages.empty());
    EXPECT_THAT(messages.back(), ::testing::StartsWith("Background model upgrade to Medium (recommended) failed: "));
}

TEST_F(AppStateTest, ReloadingTheLoadedModelDoesNothingAndAnotherIsRefusedWhileRecording) {
    h.loadModels();
    const auto creations = h.loader->creations().size();
    app.reloadModel(WhisperModel::mediumEn);
    h.loop.runUntilIdle(1min);
    EXPECT_EQ(h.loader->creations().size(), creations);
    EXPECT_TRUE(app.warnings().empty());

    app.setRecordingState(RecordingState::recording);
    app.reloadModel(WhisperModel::largev3);
    h.loop.runUntilIdle(1min);
    EXPECT_EQ(joined(app.warnings()), "Cannot change model while recording");
    EXPECT_EQ(h.transcription.modelName(), "openai_whisper-medium");
    EXPECT_TRUE(app.isModelLoaded());
}

TEST_F(AppStateTest, ReloadingAnotherModelLoadsIt) {
    h.loadModels();
    app.reloadModel(WhisperModel::largev3);
    EXPECT_FALSE(app.isModelLoaded());
    EXPECT_TRUE(app.isDownloadingModel());
    h.loop.runUntilIdle(1min);
    EXPECT_TRUE(app.isModelLoaded());
    EXPECT_EQ(h.transcription.modelName(), "openai_whisper-large-v3");
}

// The switch fails; the engine loaded before stays in use.
TEST_F(AppStateTest, AFailedModelChangeKeepsThePreviousModelUsable) {
    struct Case {
        const char* name;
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
        h.loadModels();
        c.breakSmallModel(*h.loader);
        app.reloadModel(WhisperModel::smallEn);
        h.loop.runUntilIdle(1min);
        ASSERT_TRUE(app.errorMessage());
        EXPECT_THAT(*app.errorMessage(), ::testing::StartsWith("Failed to load Small model: "));
        EXPECT_FALSE(app.isDownloadingModel());
        EXPECT_EQ(h.transcription.modelName(), "openai_whisper-medium");
        EXPECT_TRUE(app.isModelLoaded()) << "the medium model is still loaded";

        // Recording is not blocked, and choosing the loaded model again is no change.
        EXPECT_TRUE(app.guardModelReady());
        app.reloadModel(WhisperModel::mediumEn);
        h.loop.runUntilIdle(1min);
        EXPECT_TRUE(app.isModelLoaded());
        h.startRecording();
        EXPECT_EQ(app.recordingState(), RecordingState::recording);
        h.stopAndFinish();
    }
}

TEST_F(AppStateTest, GuardPassesOnlyWithALoadedModel) {
    EXPECT_FALSE(app.guardModelReady());
    h.loadModels();
    h.presentation.shown = 0;
    app.clearWarnings();
    EXPECT_TRUE(app.guardModelReady());
    EXPECT_TRUE(app.warnings().empty());
    EXPECT_EQ(h.presentation.shown, 0);
}

// --- Meetings ------------------------------------------------------------------------

Meeting writtenMeeting(AppHarness& h, const std::string& title, std::vector<TranscriptSegment> segments,
                       std::string notes) {
    Meeting meeting;
    meeting.title = title;
    meeting.startTime = januaryFifteenth() - 1h;
    meeting.endTime = januaryFifteenth() - 1h + 12min;
    meeting.segments = std::move(segments);
    meeting.notes = std::move(notes);
    auto path = h.exporter.exportMeeting(meeting, h.transcripts());
    EXPECT_TRUE(path.ok());
    meeting.outputPath = path.value();
    return meeting;
}

TEST_F(AppStateTest, ResumeReadsTheFileOfAListedMeetingAndStartsARecordingWithIt) {
    h.loadModels();
    writtenMeeting(h, "Planning", {AppHarness::segment("We start.", SpeakerLabel::you())}, "agenda");
    h.library.loadRecentMeetingsIfNeeded();
    ASSERT_EQ(h.library.recentMeetings().size(), 1u);
    ASSERT_TRUE(h.library.recentMeetings()[0].segments.empty());

    app.resumeMeeting(h.library.recentMeetings()[0]);
    EXPECT_EQ(app.recordingState(), RecordingState::recording);
    ASSERT_TRUE(app.currentMeeting());
    EXPECT_EQ(app.currentMeeting()->title, "Planning");
    EXPECT_THAT(texts(app.liveSegments()), ElementsAre("We start."));
    EXPECT_EQ(app.meetingNotes(), "agenda");
    EXPECT_EQ(app.formattedElapsedTime(), "12:00");

    // A second resume while recording does nothing.
    const auto id = app.currentMeeting()->id;
    app.resumeMeeting(h.library.recentMeetings()[0]);
    EXPECT_EQ(app.currentMeeting()->id, id);
    h.stopAndFinish();
}

TEST_F(AppStateTest, RenamingTheRecordingChangesItsTitleAndItsFileOnceWritten) {
    Meeting meeting = writtenMeeting(h, "Old", {AppHarness::segment("text")}, "");
    app.setCurrentMeeting(meeting);
    app.renameMeeting("New title");
    EXPECT_EQ(app.currentMeeting()->title, "New title");
    EXPECT_EQ(h.storage.parseMetadata(*meeting.outputPath)->title, "New title");

    app.setCurrentMeeting(std::nullopt);
    app.renameMeeting("ignored");  // nothing to rename
    EXPECT_FALSE(app.currentMeeting());
}

// Every listing gives new ids; the selected file stays selected.
TEST_F(AppStateTest, ASelectedMeetingStaysSelectedWhenTheListIsReadAgain) {
    writtenMeeting(h, "First", {AppHarness::segment("text")}, "");
    const Meeting second = writtenMeeting(h, "Second", {AppHarness::segment("text")}, "");
    h.library.reloadRecentMeetings();
    ASSERT_EQ(h.library.recentMeetings().size(), 2u);
    const Uuid oldId = h.library.recentMeetings()[1].id;
    const auto selectedFile = h.library.recentMeetings()[1].outputPath;
    app.setSelectedDestination(SidebarDestination::meeting(oldId));
    int selectionNotices = 0;
    auto subscription = app.observe([&](const AppState::Property& p) {
        if (p == AppState::Property::selectedDestination) ++selectionNotices;
    });

    h.library.renameCompletedMeeting(second, "Second, renamed");
    ASSERT_TRUE(app.selectedDestination());
    const Uuid* id = app.selectedDestination()->meetingId();
    ASSERT_NE(id, nullptr);
    EXPECT_NE(*id, oldId);
    const auto chosen = std::find_if(h.library.recentMeetings().begin(), h.library.recentMeetings().end(),
                                     [&](const Meeting& m) { return m.id == *id; });
    ASSERT_NE(chosen, h.library.recentMeetings().end());
    EXPECT_EQ(chosen->outputPath, selectedFile);
    EXPECT_EQ(selectionNotices, 1);

    // A file that left the list leaves the selection as it was.
    h.library.setRecentMeetings({});
    EXPECT_EQ(*app.selectedDestination()->meetingId(), *id);
}

// --- Window and onboarding -------------------------------------------------------------

TEST_F(AppStateTest, WindowOperationsSetVisibilityAndTheWindowPresence) {
    h.config.hasCompletedOnboarding.set(true);
    app.showSettings();
    EXPECT_EQ(app.selectedDestination(), SidebarDestination::settings());
    EXPECT_TRUE(app.isWindowVisible());
    EXPECT_EQ(h.presentation.presences.back(), WindowPresence::windowed);

    app.toggleMainWindow();
    EXPECT_FALSE(app.isWindowVisible());
    EXPECT_EQ(h.presentation.closed, 1);
    EXPECT_EQ(h.presentation.presences.back(), WindowPresence::trayOnly);

    app.toggleMainWindow();
    EXPECT_TRUE(app.isWindowVisible());
    EXPECT_EQ(h.presentation.shown, 2);

    app.windowClosed();
    EXPECT_FALSE(app.isWindowVisible());
    EXPECT_EQ(h.presentation.presences.back(), WindowPresence::trayOnly);

    // Pending onboarding keeps the application in the taskbar with the window closed.
    app.setShowingOnboarding(true);
    app.updateWindowPresence();
    EXPECT_EQ(h.presentation.presences.back(), WindowPresence::windowed);
}

TEST_F(AppStateTest, ClosingOnboardingStoresItLoadsTheListAndStartsDetectionWhenReady) {
    h.userDefaults.set(AppState::kOnboardingStepKey, 3);
    h.config.autoDetectMeetings.set(true);
    app.setShowingOnboarding(true);
    app.loadModelsProgressively();
    h.loop.runUntilIdle(1min);

    app.closeOnboarding();
    EXPECT_FALSE(app.showingOnboarding());
    EXPECT_TRUE(h.config.hasCompletedOnboarding.get());
    EXPECT_FALSE(UserDefaults(h.userDefaults.file()).contains(AppState::kOnboardingStepKey));
    EXPECT_TRUE(h.library.hasMeetingsBeenLoaded());
    EXPECT_TRUE(h.detection.isStarted());
    h.detection.stop();
}

TEST_F(AppStateTest, ClosingOnboardingWithoutAModelLeavesDetectionOff) {
    h.config.autoDetectMeetings.set(true);
    app.closeOnboarding();
    EXPECT_FALSE(h.detection.isStarted());
}

TEST_F(AppStateTest, ObserversHearOnlyRealChanges) {
    std::vector<AppState::Property> heard;
    auto subscription = app.observe([&](const AppState::Property& p) { heard.push_back(p); });
    app.setMicLevel(0.5f);
    app.setMicLevel(0.5f);
    app.setWarning("w");
    app.setWarning("w");
    EXPECT_THAT(heard, ElementsAre(AppState::Property::micLevel, AppState::Property::warnings));
}

}  // namespace
}  // namespace quillmere::testing

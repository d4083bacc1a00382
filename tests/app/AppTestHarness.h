#pragma once

// The application state and the recording coordinator on real services in
// virtual time: fake captures appending to real sample buffers, a fake speech
// engine loader, real storage in a temporary transcript folder, notifications
// and meeting detection on fake desktop facilities.

#include "app/AppState.h"
#include "app/RecordingCoordinator.h"
#include "audio/AudioDeviceService.h"
#include "audio/AudioFakes.h"
#include "integration/IntegrationTestSupport.h"
#include "integration/MeetingDetectionService.h"
#include "integration/NotificationService.h"
#include "platform/VirtualMainLoop.h"
#include "postprocessing/PostProcessingPipeline.h"
#include "transcription/ChunkedTranscriptionService.h"
#include "speech/TranscriptionService.h"
#include "speech/FakeSpeechEngine.h"
#include "storage/DateFormatters.h"
#include "storage/MarkdownExportService.h"
#include "storage/MeetingConfiguration.h"
#include "storage/TranscriptStorageService.h"
#include "storage/UserDefaults.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillmere::testing {

using namespace std::chrono_literals;

class FakePresentation final : public AppPresentation {
public:
    void showMainWindow() override { ++shown; }
    void closeMainWindow() override { ++closed; }
    void applyActivationPolicy(ActivationPolicy policy) override { policies.push_back(policy); }
    int shown = 0;
    int closed = 0;
    std::vector<ActivationPolicy> policies;
};

class FakeRevealer final : public FileRevealer {
public:
    void reveal(const std::filesystem::path& file) override { revealed.push_back(file); }
    std::vector<std::filesystem::path> revealed;
};

class CountingStartSound final : public StartSound {
public:
    void play() override { ++plays; }
    int plays = 0;
};

// 15 January 2025, 14:05 UTC.
inline WallClock::time_point januaryFifteenth() {
    using namespace std::chrono;
    return WallClock::time_point(sys_days{year{2025} / January / 15} + 14h + 5min);
}

inline const auto runAtOnce = [](std::function<void()> job) { job(); };

struct AppHarness {
    // `background` runs the whole-transcript pass; at once unless a test passes a pool.
    explicit AppHarness(RecordingCoordinator::Submit background = runAtOnce)
        : config(SettingsLocations{folder.path() / "settings.json", folder.path() / "defaults.json",
                                   folder.path() / "transcripts"}),
          userDefaults(folder.path() / "defaults.json"),
          transcription(loop, loader, runAtOnce, runAtOnce),
          exporter(formatters),
          chunkLoop(loop, mic.buffer(), system.buffer(), AudioMixingService{}, transcription,
                    std::make_shared<PostProcessingPipeline>(PostProcessingStages{}), nullptr, runAtOnce),
          notifications(center),
          detection(loop, workspace, microphone),
          devices(deviceSource, config),
          app(AppState::Services{loop, config, transcription, storage, &detection, &notifications, &devices,
                                 &userDefaults, &presentation, &revealer}),
          coordinator(RecordingCoordinator::Services{loop, app, mic, system, chunkLoop, storage, exporter, config,
                                                     pipeline, formatters, std::move(background), &outputWatcher,
                                                     &sound}) {
        app.setRecordingCoordinator(&coordinator);
        app.connectChunkLoop(&chunkLoop);
    }
    ~AppHarness() { app.connectChunkLoop(nullptr); }

    std::filesystem::path transcripts() const { return config.outputDirectory.get(); }
    std::filesystem::path autosaveFile() const { return transcripts() / TranscriptStorageService::kAutosaveFileName; }

    std::vector<std::filesystem::path> markdownFiles() const {
        std::vector<std::filesystem::path> files;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(transcripts(), ignored)) {
            if (entry.path().extension() == ".md") files.push_back(entry.path());
        }
        return files;
    }

    // Onboarding done and the configured model loaded.
    void loadModels() {
        config.hasCompletedOnboarding.set(true);
        app.loadModelsProgressively();
        loop.runUntilIdle(1min);
    }

    // A recording that has got through its capture start-up.
    void startRecording(const std::string& title = "Standup") {
        coordinator.startRecording(title, std::nullopt);
        loop.advance(1600ms);
    }

    // Stops and runs until the stop has completed.
    void stopAndFinish() {
        coordinator.stopRecording();
        for (int i = 0; i < 100 && app.recordingState() != RecordingState::idle; ++i) loop.advance(250ms);
    }

    void appendSystemAudio(double seconds, float value) {
        system.buffer().append(std::vector<float>(static_cast<size_t>(seconds * 16'000), value));
    }

    static TranscriptSegment segment(std::string text, SpeakerLabel speaker = SpeakerLabel::you(),
                                     bool isPreview = false, double timestamp = 0.0) {
        TranscriptSegment s;
        s.text = std::move(text);
        s.speaker = speaker;
        s.isPreview = isPreview;
        s.timestamp = timestamp;
        s.channel = speaker == SpeakerLabel::others() ? AudioChannel::system : AudioChannel::mic;
        return s;
    }

    TemporaryFolder folder;
    VirtualMainLoop loop{januaryFifteenth()};
    MeetingConfiguration config;
    UserDefaults userDefaults;
    std::shared_ptr<FakeEngineLoader> loader = std::make_shared<FakeEngineLoader>();
    TranscriptionService transcription;
    TranscriptStorageService storage;
    DateFormatters formatters{"en_US", "UTC"};
    MarkdownExportService exporter;
    FullTranscriptPipeline pipeline;
    test::FakeMicAudioCapture mic;
    test::FakeSystemAudioCapture system;
    test::FakeDefaultOutputWatcher outputWatcher;
    ChunkedTranscriptionService chunkLoop;
    FakeNotificationCenter center;
    NotificationService notifications;
    FakeWorkspace workspace;
    FakeMicrophone microphone;
    MeetingDetectionService detection;
    FakePresentation presentation;
    FakeRevealer revealer;
    CountingStartSound sound;
    test::FakeInputDeviceSource deviceSource;  // no device chosen: the default input
    AudioDeviceService devices;
    AppState app;
    RecordingCoordinator coordinator;
};

}  // namespace quillmere::testing

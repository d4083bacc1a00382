#pragma once

// The application state, the meeting library, the speech models and the
// recording coordinator on real services in virtual time: fake captures
// appending to real sample buffers, a fake speech engine loader, real storage
// in a temporary transcript folder, notifications and meeting detection on
// fake desktop facilities.

#include "app/AppState.h"
#include "app/ModelSpeeds.h"
#include "app/Navigation.h"
#include "app/Onboarding.h"
#include "app/RecordingCoordinator.h"
#include "app/SpeechModels.h"
#include "app/TranscriptImprover.h"
#include "audio/AudioFakes.h"
#include "audio/SyllableBursts.h"
#include "detection/DetectionTestSupport.h"
#include "detection/MeetingDetectionService.h"
#include "detection/NotificationService.h"
#include "model/DateFormatters.h"
#include "platform/FreedesktopTrash.h"
#include "platform/VirtualMainLoop.h"
#include "postprocessing/CorrectionService.h"
#include "postprocessing/PostProcessingPipeline.h"
#include "recorder/AudioDeviceService.h"
#include "recorder/PermissionService.h"
#include "recorder/RecordingSpool.h"
#include "settings/MeetingConfiguration.h"
#include "settings/UserDefaults.h"
#include "speech/FakeSpeechEngine.h"
#include "speech/FakeSpeedProbe.h"
#include "speech/ModelFallback.h"
#include "speech/ModelLibrary.h"
#include "speech/TranscriptionService.h"
#include "transcription/ChunkedTranscriptionService.h"
#include "transcription/LiveTranscript.h"
#include "transcripts/MarkdownExportService.h"
#include "transcripts/TranscriptStorageService.h"
#include "updates/UpdateService.h"

#include <array>
#include <fstream>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quillmere::testing {

using namespace std::chrono_literals;

class FakePresentation final : public AppPresentation {
public:
    void showMainWindow() override { ++shown; }
    void closeMainWindow() override { ++closed; }
    void applyWindowPresence(WindowPresence presence) override { presences.push_back(presence); }
    int shown = 0;
    int closed = 0;
    std::vector<WindowPresence> presences;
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

// The desktop as a test sets it up: every check answers what the fields say.
class FakePermissionProbe final : public PermissionProbe {
public:
    bool canRecordMicrophone() override { return microphone; }
    bool canRecordSystemAudio() override { return systemAudio; }
    void checkNotifications(std::function<void(bool)> done) override { done(notifications); }
    void openSoundSettings() override { ++soundSettingsOpened; }
    bool microphone = true;
    bool systemAudio = false;
    bool notifications = true;
    int soundSettingsOpened = 0;
};

// A release feed that answers `answer`, counting the fetches.
class FakeFeedFetcher final : public FeedFetcher {
public:
    Result<std::string, FeedFetchError> fetch(const std::string&) override {
        ++fetches;
        return answer;
    }
    Result<std::string, FeedFetchError> answer =
        std::string(R"({"version": "0.9.0", "url": "https://example.org/0.9.0"})");
    int fetches = 0;
};

inline const auto runAtOnce = [](std::function<void()> job) { job(); };

// The state's warnings one a line, as the banner shows them.
inline std::string joined(const std::vector<std::string>& warnings) {
    std::string text;
    for (const std::string& warning : warnings) text += (text.empty() ? "" : "\n") + warning;
    return text;
}

struct AppHarness {
    // `background` runs the whole-transcript pass; at once unless a test passes
    // a pool. `fileWork` runs the file work; on the loop unless a test passes a worker.
    explicit AppHarness(RecordingCoordinator::Submit background = runAtOnce, Executor fileWork = {})
        : AppHarness(nullptr, {}, std::move(background), std::move(fileWork)) {}
    // On `engineLoader` instead of the fake loader (when not null); with
    // `presentModels`, the application falls back on the models it names.
    AppHarness(std::shared_ptr<SpeechEngineLoader> engineLoader, ModelFallback::PresentModels presentModels,
               RecordingCoordinator::Submit background = runAtOnce, Executor fileWork = {})
        : config(SettingsLocations{folder.path() / "settings.json", folder.path() / "defaults.json",
                                   folder.path() / "transcripts"}),
          userDefaults(folder.path() / "defaults.json"),
          transcription(loop, engineLoader ? engineLoader : loader, runAtOnce, runAtOnce),
          fallback(presentModels ? std::make_unique<ModelFallback>(loop, transcription, std::move(presentModels))
                                 : nullptr),
          exporter(formatters),
          chunkLoop(loop, mic.buffer(), system.buffer(), AudioMixingService{}, transcription,
                    std::make_shared<PostProcessingPipeline>(PostProcessingStages{}), nullptr, runAtOnce),
          notifications(center),
          detection(loop, workspace, microphone),
          devices(deviceSource, config),
          permissions(loop, permissionProbe),
          updates(UpdateService::Services{loop, feed, runAtOnce, userDefaults, "1.0.0", "https://example.org/feed.json",
                                          [this](const std::string& url) { openedUrls.push_back(url); },
                                          [this](const Release& release) { announced.push_back(release); }}),
          library(MeetingLibrary::Services{loop, config, storage, &revealer, fileWork, nullptr, &trash}),
          navigation(Navigation::Services{config, library, &presentation}),
          transcript(loop),
          app(AppState::Services{loop, library, transcript}),
          models(SpeechModels::Services{loop, config, transcription, app, navigation, &userDefaults, fallback.get()}),
          onboarding(Onboarding::Services{navigation, config, library, models, &userDefaults, &detection}),
          spool(RecordingSpool::Services{loop, mic.buffer(), system.buffer(), folder.path() / "spool", runAtOnce}),
          modelLibrary(folder.path() / "models"),
          modelSpeeds(ModelSpeeds::Services{loop, modelLibrary, userDefaults, transcription, speedProbe,
                                            [this] { return app.recordingState() != RecordingState::idle; }}),
          improver(TranscriptImprover::Services{
              loop, app,
              TranscriptImprover::fileTranscriberWork(engineLoader ? engineLoader : loader,
                                                      std::make_shared<PostProcessingPipeline>(PostProcessingStages{})),
              runAtOnce}),
          coordinator(RecordingCoordinator::Services{loop,
                                                     app,
                                                     transcript,
                                                     library,
                                                     models,
                                                     navigation,
                                                     mic,
                                                     system,
                                                     chunkLoop,
                                                     storage,
                                                     exporter,
                                                     config,
                                                     pipeline,
                                                     formatters,
                                                     std::move(background),
                                                     fileWork,
                                                     &outputWatcher,
                                                     &sound,
                                                     &spool,
                                                     &devices,
                                                     &detection,
                                                     &notifications,
                                                     &modelSpeeds,
                                                     &improver}) {
        app.setRecordingCoordinator(&coordinator);
        transcript.connectChunkLoop(&chunkLoop);
    }
    ~AppHarness() { transcript.connectChunkLoop(nullptr); }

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
        models.loadModelsProgressively();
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

    // `seconds` of speech into the microphone, going on from the last call's.
    void speakIntoMicrophone(double seconds) { mic.buffer().append(micSpeech.next(seconds)); }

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
    std::unique_ptr<ModelFallback> fallback;
    TranscriptStorageService storage;
    DateFormatters formatters{"en_US", "UTC"};
    MarkdownExportService exporter;
    FullTranscriptPipeline pipeline;
    test::FakeMicAudioCapture mic;
    test::FakeSystemAudioCapture system;
    SyllableBursts micSpeech{0.2f};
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
    FakePermissionProbe permissionProbe;  // microphone yes, system audio no
    PermissionService permissions;
    FakeFeedFetcher feed;  // an older release than this build's "1.0.0"
    std::vector<std::string> openedUrls;
    std::vector<Release> announced;
    UpdateService updates;
    CorrectionService corrections{folder.path() / "corrections.json"};
    FreedesktopTrash trash{folder.path() / "Trash", ::getuid()};
    MeetingLibrary library;
    Navigation navigation;
    LiveTranscript transcript;
    AppState app;
    SpeechModels models;
    Onboarding onboarding;
    RecordingSpool spool;  // its writer runs at once
    // The models on disk (none unless a test writes them), their speeds
    // (measured when a test says so) and the transcript improver (at once).
    ModelLibrary modelLibrary;
    FakeSpeedProbe speedProbe;
    ModelSpeeds modelSpeeds;
    TranscriptImprover improver;
    RecordingCoordinator coordinator;

    // The recordings whose audio is kept in the spool.
    size_t spooledRecordings() const {
        std::error_code ignored;
        size_t count = 0;
        for (std::filesystem::directory_iterator it(folder.path() / "spool", ignored), end; !ignored && it != end;
             it.increment(ignored)) {
            ++count;
        }
        return count;
    }
};

// A catalogue model's file as the library finds it: a ggml header with
// `layers` encoder layers, at the published size (sparse).
inline void writeModelFile(const std::filesystem::path& folder, const std::string& fileName, std::int32_t layers,
                           std::uint64_t size) {
    std::filesystem::create_directories(folder);
    const std::array<std::int32_t, 12> header{0x67676d6c, 51864, 1500, 384, 6, layers, 448, 384, 6, layers, 80, 1};
    {
        std::ofstream out(folder / fileName, std::ios::binary);
        out.write(reinterpret_cast<const char*>(header.data()), sizeof header);
    }
    std::filesystem::resize_file(folder / fileName, size);
}

// A finished meeting of an hour ago, twelve minutes long, written to the
// transcript folder as a recording would write it.
inline Meeting writtenMeeting(AppHarness& h, const std::string& title, std::vector<TranscriptSegment> segments,
                              std::string notes) {
    Meeting meeting;
    meeting.title = title;
    meeting.startTime = januaryFifteenth() - std::chrono::hours(1);
    meeting.endTime = meeting.startTime + std::chrono::minutes(12);
    meeting.segments = std::move(segments);
    meeting.notes = std::move(notes);
    auto path = h.exporter.exportMeeting(meeting, h.transcripts());
    EXPECT_TRUE(path.ok());
    meeting.outputPath = path.value();
    return meeting;
}

}  // namespace quillmere::testing

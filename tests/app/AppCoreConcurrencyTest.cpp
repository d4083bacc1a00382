// The application state and the coordinator where other threads take part:
// the whole-transcript pass on a worker pool, and download progress reported
// from the speech service's loader thread. The test thread runs the virtual
// main loop and waits for the other threads by running what they post.

#include "app/AppTestHarness.h"

#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/WorkerPool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace quillmere::testing {
namespace {

// Runs the loop's due jobs until `done` holds, giving other threads their
// turn; fails after a generous real-time limit instead of hanging.
template <class Condition>
bool pumpUntil(VirtualMainLoop& loop, Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        loop.runPending();
        std::this_thread::yield();
    }
    return true;
}

TEST(AppCoreConcurrencyTest, TheWholeTranscriptPassRunsOnAWorkerAndTheExportWaitsForIt) {
    WorkerPool pool(1, "transcript-pass");
    std::mutex mutex;
    std::vector<std::thread::id> passThreads;
    AppHarness h([&](std::function<void()> job) {
        pool.submit([&mutex, &passThreads, job = std::move(job)] {
            {
                std::lock_guard lock(mutex);
                passThreads.push_back(std::this_thread::get_id());
            }
            job();
        });
    });
    h.loadModels();
    h.startRecording("Threads");
    h.transcript.handleSegmentTranscribed(AppHarness::segment("we meet on monday, no, tuesday"));
    h.transcript.handleSegmentTranscribed(AppHarness::segment("fine by me", SpeakerLabel::others()));
    h.coordinator.stopRecording();

    ASSERT_TRUE(pumpUntil(h.loop, [&] { return h.app.recordingState() == RecordingState::idle; }));
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(passThreads.size(), 1u);
        EXPECT_NE(passThreads[0], std::this_thread::get_id());
    }
    ASSERT_EQ(h.markdownFiles().size(), 1u);
    ASSERT_EQ(h.transcript.segments().size(), 2u);
    // The pass applied the self-correction before the file was written.
    EXPECT_THAT(h.transcript.segments()[0].text, ::testing::HasSubstr("tuesday"));
    EXPECT_THAT(h.transcript.segments()[0].text, ::testing::Not(::testing::HasSubstr("monday")));
    EXPECT_EQ(h.app.currentMeeting()->segments, h.transcript.segments());
}

// A disk that takes as long as the test wants: every file job waits on the
// worker thread until the gate opens. The main loop must keep going meanwhile.
TEST(AppCoreConcurrencyTest, ASlowDiskNeverStallsTheMainLoop) {
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    auto files = std::make_unique<WorkerPool>(1, "files");
    std::atomic<int> fileJobs{0};
    AppHarness h(runAtOnce, [&](std::function<void()> job) {
        ++fileJobs;
        files->submit([gate, job = std::move(job)] {
            gate.wait();
            job();
        });
    });
    struct OpenAtEnd {
        std::promise<void>& promise;
        std::unique_ptr<WorkerPool>& pool;
        bool opened = false;
        void openNow() {
            if (!std::exchange(opened, true)) promise.set_value();
        }
        ~OpenAtEnd() {
            openNow();
            pool.reset();  // joined before the harness its jobs use goes
        }
    } disk{open, files};
    ScopedLogCapture quietLog;
    h.loadModels();

    h.startRecording("Slow disk");
    h.transcript.handleSegmentTranscribed(AppHarness::segment("Words to keep."));
    // The autosave at 30 s is stuck on the disk; the loop goes on ticking.
    h.loop.advance(30s);
    ASSERT_EQ(fileJobs.load(), 1);
    h.mic.buffer().append(std::vector<float>(1600, 0.05f));
    h.loop.advance(35s);
    EXPECT_EQ(h.app.formattedElapsedTime(), "1:06");
    EXPECT_GT(h.app.micLevel(), 0.0f) << "the level meters go on";
    EXPECT_EQ(fileJobs.load(), 1) << "one autosave at a time: the one at 60 s was skipped";

    // The stop goes as far as the disk: its export waits behind the autosave.
    h.coordinator.stopRecording();
    h.loop.advance(10s);
    EXPECT_EQ(h.app.recordingState(), RecordingState::processing);
    EXPECT_TRUE(h.markdownFiles().empty());
    EXPECT_EQ(fileJobs.load(), 2);
    h.coordinator.pauseRecording();  // the loop still answers (and refuses) at once
    EXPECT_EQ(h.app.recordingState(), RecordingState::processing);

    // The disk catches up: everything lands, in order.
    disk.openNow();
    ASSERT_TRUE(pumpUntil(h.loop, [&] { return h.app.recordingState() == RecordingState::idle; }));
    ASSERT_TRUE(pumpUntil(h.loop, [&] { return !h.library.recentMeetings().empty(); }));
    files->submit([] {});  // a last job: everything queued before it has run
    files.reset();
    ASSERT_EQ(h.markdownFiles().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(h.autosaveFile())) << "cleared after the export, not rewritten after";
    EXPECT_EQ(h.library.recentMeetings().size(), 1u);
}

// Reports a fraction of the final model's download, then waits until the test lets it finish.
class GatedLoader final : public SpeechEngineLoader {
public:
    explicit GatedLoader(std::shared_future<void> gate) : gate_(std::move(gate)) {}

    Result<std::filesystem::path, ModelDownloadError> download(const std::string& name, const Progress& progress,
                                                               const std::atomic<bool>&) override {
        if (name != kPreviewModelName) {
            if (progress) progress(0.5675);  // 0.2 + 0.4 × 0.5675: 42.7 % of the whole load
            gate_.wait();
        }
        return std::filesystem::path("/models/" + name);
    }
    Result<std::shared_ptr<SpeechEngine>, TranscriptionError> createEngine(
        const std::filesystem::path& model) override {
        return std::shared_ptr<SpeechEngine>(std::make_shared<FakeSpeechEngine>(model.filename().string()));
    }

private:
    std::shared_future<void> gate_;
};

TEST(AppCoreConcurrencyTest, TheGuardNamesTheWholePercentageOfADownloadInProgress) {
    VirtualMainLoop loop;
    TestSettings settings;
    settings.config().hasCompletedOnboarding.set(true);
    std::promise<void> open;
    TranscriptionService transcription(loop, std::make_shared<GatedLoader>(open.get_future().share()));
    // Opens the gate before the service joins its loader thread, even when an assertion fails.
    struct OpenAtEnd {
        std::promise<void>& promise;
        bool opened = false;
        void openNow() {
            if (!std::exchange(opened, true)) promise.set_value();
        }
        ~OpenAtEnd() { openNow(); }
    } gate{open};
    TranscriptStorageService storage;
    MeetingLibrary library(MeetingLibrary::Services{loop, settings.config(), storage});
    FakePresentation presentation;
    Navigation navigation(Navigation::Services{settings.config(), library, &presentation});
    LiveTranscript transcript(loop);
    AppState app(AppState::Services{loop, library, transcript});
    SpeechModels models(SpeechModels::Services{loop, settings.config(), transcription, app, navigation});

    bool loaded = false;
    models.loadModelsProgressively([&] { loaded = true; });
    ASSERT_TRUE(pumpUntil(loop, [&] { return models.modelLoadingProgress() > 0.42; }));
    EXPECT_DOUBLE_EQ(models.modelLoadingProgress(), 0.427);
    EXPECT_TRUE(models.isDownloadingModel());

    EXPECT_FALSE(models.guardModelReady());
    EXPECT_EQ(joined(app.warnings()), "Still downloading the voice model (42%)…");
    EXPECT_TRUE(navigation.isWindowVisible());
    EXPECT_EQ(presentation.shown, 1);

    gate.openNow();
    ASSERT_TRUE(pumpUntil(loop, [&] { return loaded; }));
    EXPECT_TRUE(models.isModelLoaded());
    EXPECT_FALSE(models.isDownloadingModel());
    EXPECT_TRUE(models.guardModelReady());
}

}  // namespace
}  // namespace quillmere::testing

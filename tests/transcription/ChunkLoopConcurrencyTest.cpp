// The chunk loop with real threads: a capture thread appends while the loop
// runs on a plain main loop, mixing and cleaning run on a worker pool and
// transcriptions on the transcription service's own thread.

#include "transcription/ChunkedTranscriptionService.h"

#include "audio/SyllableBursts.h"
#include "platform/PlainMainLoop.h"
#include "platform/WorkerPool.h"
#include "postprocessing/PostProcessingPipeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace quillmere {
namespace {

// A speech engine that records the sample count of each call under its mutex. It returns one
// segment whose words carry the call's number.
class CountingEngine final : public SpeechEngine {
public:
    Result<std::vector<RecognizedSegment>, TranscriptionError> transcribe(std::span<const float> samples,
                                                                          const DecodingOptions&,
                                                                          const std::atomic<bool>&) override {
        // transcribe runs on the transcription service's thread, while the test reads sampleCounts
        // from the loop thread. Both sides hold this mutex.
        std::lock_guard lock(mutex_);
        sampleCounts.push_back(samples.size());
        const std::string n = std::to_string(sampleCounts.size());
        return std::vector<RecognizedSegment>{"alpha" + n + " beta" + n + " gamma" + n};
    }
    std::mutex mutex_;
    std::vector<size_t> sampleCounts;
};

// A loader whose download just turns the model name into a path. createEngine hands back the same
// shared CountingEngine on each call.
class OneEngineLoader final : public SpeechEngineLoader {
public:
    explicit OneEngineLoader(std::shared_ptr<CountingEngine> engine) : engine_(std::move(engine)) {}
    Result<std::filesystem::path, ModelDownloadError> download(const std::string& name, const Progress&,
                                                               const std::atomic<bool>&) override {
        return std::filesystem::path(name);
    }
    Result<std::shared_ptr<SpeechEngine>, TranscriptionError> createEngine(const std::filesystem::path&) override {
        return std::shared_ptr<SpeechEngine>(engine_);
    }

private:
    std::shared_ptr<CountingEngine> engine_;
};

TEST(ChunkLoopConcurrencyTest, CaptureThreadWorkerPoolAndTranscriptionThreadMeetOnlyOnTheLoop) {
    PlainMainLoop loop;
    ThreadSafeAudioBuffer mic;
    ThreadSafeAudioBuffer system;
    auto engine = std::make_shared<CountingEngine>();
    TranscriptionService transcription(loop, std::make_shared<OneEngineLoader>(engine));
    WorkerPool pool(2, "chunk-test");
    // Mixing and cleaning jobs go to the two-thread pool through this submit callback.
    ChunkedTranscriptionService service(
        loop, mic, system, AudioMixingService{}, transcription,
        std::make_shared<PostProcessingPipeline>(PostProcessingStages{}), nullptr,
        [&pool](std::function<void()> job) { pool.submit(std::move(job)); }, ChunkedTranscriptionOptions{false});

    std::vector<TranscriptSegment> finals;
    std::thread capture;
    bool tailStarted = false;
    // Every segment must arrive on the loop thread. The first one starts the tail: the capture
    // thread is joined, chunking stops, and processTail quits the loop once it is done.
    service.onSegmentTranscribed = [&](const TranscriptSegment& segment) {
        EXPECT_TRUE(loop.isLoopThread());
        if (!segment.isPreview) finals.push_back(segment);
        // tailStarted makes sure the tail is started only once, though segments keep arriving.
        if (tailStarted) return;
        tailStarted = true;
        capture.join();  // appends 12 s in a burst: long finished by now
        service.stopLoop();
        service.processTail([&] { loop.quit(); });
    };

    // The loop starts, and the capture thread starts, only after the models have loaded.
    transcription.loadModels("model", "model", {}, [&](auto loaded) {
        ASSERT_TRUE(loaded.ok());
        service.startLoop();
        // 120 blocks of 0.1 s append 12 s to each channel, and the mic level is read while doing
        // so.
        capture = std::thread([&] {
            testing::SyllableBursts micSpeech(0.05f, 1);
            testing::SyllableBursts systemSpeech(0.01f, 2);
            for (int block = 0; block < 120; ++block) {  // 0.1 s blocks
                mic.append(micSpeech.next(0.1));
                system.append(systemSpeech.next(0.1));
                (void)mic.currentLevel();
            }
        });
    });
    loop.run();
    // Joins here in case no segment ever reached the callback that would join it.
    if (capture.joinable()) capture.join();

    // The 12 s capture must give exactly two final segments, starting at 0.0 and 5.0.
    ASSERT_EQ(finals.size(), 2u);
    EXPECT_EQ(finals[0].timestamp, 0.0);
    EXPECT_EQ(finals[1].timestamp, 5.0);
    std::lock_guard lock(engine->mutex_);
    // Each call's sample count is checked in order: 160000 for the first chunk and 112000 for the
    // tail.
    EXPECT_THAT(engine->sampleCounts, ::testing::ElementsAre(160000u, 112000u));
}

}  // namespace
}  // namespace quillmere

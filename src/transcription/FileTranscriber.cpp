/*
 * Transcribes one or two audio files by feeding them through the chunked live-transcription
 * service on a virtual main loop, where time moves only as queued events run. Engine bundles that
 * loop, a transcription service whose engines report their first error to a shared log, the text
 * pipeline and the full-transcript pipeline, and it lives across calls. loadModel must succeed
 * before transcribe. transcribe feeds 0.25 s of each file per timer tick until both files end,
 * stops the loop, transcribes the remainder with processTail, and then runs the collected segments
 * through the full-transcript pipeline.
 */
#include "transcription/FileTranscriber.h"

#include "platform/VirtualMainLoop.h"
#include "postprocessing/PostProcessingPipeline.h"
#include "speech/TranscriptionService.h"
#include "transcription/ChunkedTranscriptionService.h"
#include "transcription/LiveSegments.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace quillmere {

namespace {

using namespace std::chrono_literals;

// Runs the job on the calling thread before returning. It is given as the chunked service's
// background executor, so mixing and text cleaning happen inline.
void runNow(std::function<void()> job) { job(); }

// Remembers the first error an engine reports, for the closing summary.
class FailureLog {
public:
    // Keeps only the first description and ignores later errors. The lock guards against engines
    // that report from other threads.
    void record(const TranscriptionError& error) {
        std::lock_guard lock(mutex_);
        if (!first_) first_ = error.description();
    }
    std::optional<std::string> first() const {
        std::lock_guard lock(mutex_);
        return first_;
    }
    // Called at the start of each transcribe, so firstFailure names only an error from that file.
    void reset() {
        std::lock_guard lock(mutex_);
        first_.reset();
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> first_;
};

// Passes every call straight to the inner engine and returns its result unchanged, recording the
// error of any failed call in the shared log.
class WatchedEngine final : public SpeechEngine {
public:
    WatchedEngine(std::shared_ptr<SpeechEngine> inner, std::shared_ptr<FailureLog> failures)
        : inner_(std::move(inner)), failures_(std::move(failures)) {}
    Result<std::vector<RecognizedSegment>, TranscriptionError> transcribe(std::span<const float> samples,
                                                                          const DecodingOptions& options,
                                                                          const std::atomic<bool>& abort) override {
        auto result = inner_->transcribe(samples, options, abort);
        if (!result) failures_->record(result.error());
        return result;
    }

private:
    std::shared_ptr<SpeechEngine> inner_;
    std::shared_ptr<FailureLog> failures_;
};

// Downloads pass straight through. Each engine it creates is wrapped so that it reports to the
// same FailureLog, and a failed creation is returned as is.
class WatchingLoader final : public SpeechEngineLoader {
public:
    WatchingLoader(std::shared_ptr<SpeechEngineLoader> inner, std::shared_ptr<FailureLog> failures)
        : inner_(std::move(inner)), failures_(std::move(failures)) {}
    Result<std::filesystem::path, ModelDownloadError> download(const std::string& variantName, const Progress& progress,
                                                               const std::atomic<bool>& cancel) override {
        return inner_->download(variantName, progress, cancel);
    }
    Result<std::shared_ptr<SpeechEngine>, TranscriptionError> createEngine(
        const std::filesystem::path& model) override {
        auto engine = inner_->createEngine(model);
        // A failed creation has no engine to wrap, so its error is returned directly.
        if (!engine) return engine;
        return std::shared_ptr<SpeechEngine>(std::make_shared<WatchedEngine>(std::move(*engine), failures_));
    }

private:
    std::shared_ptr<SpeechEngineLoader> inner_;
    std::shared_ptr<FailureLog> failures_;
};

}  // namespace

// --- FileTranscriber ---

struct FileTranscriber::Engine {
    Engine(std::shared_ptr<SpeechEngineLoader> loader, std::shared_ptr<const PostProcessingPipeline> textPipeline)
        : failures(std::make_shared<FailureLog>()),
          transcription(loop, std::make_shared<WatchingLoader>(std::move(loader), failures), runNow, runNow),
          pipeline(std::move(textPipeline)) {
        // hardware_concurrency may return 0, so the max keeps the count at one thread or more.
        transcription.setPassThreads(PassThreads::forFiles(std::max(1u, std::thread::hardware_concurrency())));
    }

    // Declaration order matters here: loop and failures are constructed before transcription,
    // whose initializer uses both.
    VirtualMainLoop loop;
    std::shared_ptr<FailureLog> failures;
    TranscriptionService transcription;
    // Stays default-constructed until setLanguage is called, and is read by each transcribe's
    // startSession.
    SpeechLanguage language;
    std::shared_ptr<const PostProcessingPipeline> pipeline;
    FullTranscriptPipeline fullPipeline;
};

FileTranscriber::FileTranscriber(std::shared_ptr<SpeechEngineLoader> loader,
                                 std::shared_ptr<const PostProcessingPipeline> pipeline)
    : engine_(std::make_unique<Engine>(std::move(loader), std::move(pipeline))) {}

FileTranscriber::~FileTranscriber() = default;

Result<void, ModelLoadError> FileTranscriber::loadModel(const std::string& model,
                                                        std::function<void(double)> progress) {
    std::optional<Result<LoadOutcome, ModelLoadError>> loaded;
    // One model serves both passes; with previews off only the final pass runs.
    engine_->transcription.loadModels(
        model, model, std::move(progress),
        [&loaded](Result<LoadOutcome, ModelLoadError> result) { loaded.emplace(std::move(result)); });
    // The load reports through a callback on the virtual loop. If that callback has not run once
    // the pending events are done, the load counts as a failure.
    engine_->loop.runPending();
    if (!loaded) return fail(ModelLoadError{TranscriptionError::transcriptionFailed("the model load did not finish")});
    if (!*loaded) return fail(std::move(*loaded).error());
    return {};
}

Result<FileTranscription, AudioFileError> FileTranscriber::transcribe(AudioFileDecoder& microphone,
                                                                      AudioFileDecoder* others,
                                                                      const Progress& progress) {
    VirtualMainLoop& loop = engine_->loop;
    engine_->failures->reset();
    engine_->transcription.startSession(engine_->language);
    // The service is declared after the buffers, so it is destroyed first, which keeps the buffers
    // alive for as long as it needs them.
    ThreadSafeAudioBuffer micBuffer;
    ThreadSafeAudioBuffer systemBuffer;
    // No memory watch: a file is not real time, so audio is never traded for memory.
    ChunkedTranscriptionService service(loop, micBuffer, systemBuffer, AudioMixingService{}, engine_->transcription,
                                        engine_->pipeline, nullptr, runNow,
                                        ChunkedTranscriptionOptions{.livePreviews = false});

    FileTranscription out;
    // The longer file sets the duration. The progress fraction and the clamp on fedSeconds are
    // both measured against it.
    out.durationSeconds = std::max(microphone.durationSeconds(), others ? others->durationSeconds() : 0.0);
    std::vector<TranscriptSegment> live;
    // chunkSegments keeps every segment as it was delivered, while live merges them the way the
    // live view does. An update replaces the entry with the same id in both lists.
    service.onSegmentTranscribed = [&](const TranscriptSegment& segment) {
        out.chunkSegments.push_back(segment);
        addTranscribedSegment(live, segment);
    };
    service.onSegmentUpdated = [&](const TranscriptSegment& segment) {
        upsertSegment(out.chunkSegments, segment);
        upsertSegment(live, segment);
    };

    constexpr double kTickSeconds = 0.25;
    std::optional<AudioFileError> readError;
    bool fed = false;
    std::int64_t micTotal = 0;
    std::int64_t systemTotal = 0;
    double fedSeconds = 0.0;
    auto feed = [&] {
        auto micPiece = microphone.next(kTickSeconds);
        // A read error sets fed as well, so the run loop below stops and the error is returned.
        if (!micPiece) {
            readError = std::move(micPiece).error();
            fed = true;
            return;
        }
        std::vector<float> systemPiece;
        if (others != nullptr) {
            auto piece = others->next(kTickSeconds);
            if (!piece) {
                readError = std::move(piece).error();
                fed = true;
                return;
            }
            systemPiece = std::move(*piece);
            // The source that ended goes on with silence, so both buffers
            // keep the same length and drain alike.
            const auto micAfter = micTotal + static_cast<std::int64_t>(micPiece->size());
            const auto systemAfter = systemTotal + static_cast<std::int64_t>(systemPiece.size());
            // For example, if the microphone has ended and this tick brings its total to 1000
            // samples while the other file reaches 4000, the microphone piece gets 3000 zeros.
            if (microphone.finished() && systemAfter > micAfter)
                micPiece->resize(micPiece->size() + (systemAfter - micAfter), 0.0f);
            if (others->finished() && micAfter > systemAfter)
                systemPiece.resize(systemPiece.size() + (micAfter - systemAfter), 0.0f);
        }
        micTotal += static_cast<std::int64_t>(micPiece->size());
        systemTotal += static_cast<std::int64_t>(systemPiece.size());
        micBuffer.append(*micPiece);
        if (!systemPiece.empty()) systemBuffer.append(systemPiece);
        // The clamp stops the last, partly filled tick from pushing the reported fraction above 1.
        fedSeconds = std::min(out.durationSeconds, fedSeconds + kTickSeconds);
        // Feeding ends only when both decoders say they are finished.
        fed = microphone.finished() && (others == nullptr || others->finished());
        if (progress) {
            // A zero duration reports the fraction as 1.0, which avoids dividing by zero.
            progress({FileTranscriptionProgress::Phase::transcribing,
                      out.durationSeconds > 0 ? fedSeconds / out.durationSeconds : 1.0, fedSeconds,
                      out.durationSeconds});
        }
    };

    service.startLoop();
    const auto feeder =
        loop.startRepeating(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(kTickSeconds)), feed);
    // Runs one event at a time, the feeder ticks and the chunk loop's polls in virtual time. It
    // stops once feeding is done or no event is left.
    while (!fed && loop.runNext()) {}
    loop.cancel(feeder);
    // stopLoop is called after every sample has been appended, so all of the audio reaches either
    // a loop chunk or the tail.
    service.stopLoop();
    if (readError) {
        // Runs the queued work while the service and buffers still exist, and only then returns
        // the read error.
        loop.runUntilIdle();
        return fail(std::move(*readError));
    }

    bool tailDone = false;
    // Installed only for the tail, so it reports the finishing phase with the tail's progress. It
    // is cleared again before the function returns.
    service.onStateChanged = [&] {
        if (progress) {
            progress({FileTranscriptionProgress::Phase::finishing, service.processingProgress(), fedSeconds,
                      out.durationSeconds});
        }
    };
    service.processTail([&tailDone] { tailDone = true; });
    // The loop keeps running events until processTail calls done, or until nothing is left to run.
    while (!tailDone && loop.runNext()) {}
    service.onStateChanged = nullptr;

    out.failedChunks = service.failedChunks();
    out.skippedChunks = service.skippedChunks();
    out.silentWindows = service.silentChunks();
    out.firstFailure = engine_->failures->first();
    out.language = engine_->transcription.transcriptLanguage();
    out.translatedToEnglish = engine_->language.translate;
    // The merged live list becomes the final segments, processed in the text language the
    // transcription service reports.
    out.segments = engine_->fullPipeline.process(std::move(live), engine_->transcription.textLanguage());
    return out;
}

void FileTranscriber::setLanguage(SpeechLanguage language) { engine_->language = std::move(language); }

}  // namespace quillmere

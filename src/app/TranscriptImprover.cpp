/*
 * Runs a transcript improvement job on a worker thread and reports its progress and outcome back
 * on the main loop. improve() stores the job in a shared Running record, which the improver, the
 * worker's work function and posted progress tasks all hold. running_ names the current job, and
 * each callback compares against it, so a job that was stopped or replaced no longer touches the
 * application state. Progress is reduced to whole percents on the worker before it is posted.
 * fileTranscriberWork builds the real work from a file transcriber whose loader and engines obey
 * the job's cancel flag.
 */
#include "app/TranscriptImprover.h"

#include "app/AppState.h"
#include "platform/Log.h"
#include "postprocessing/PostProcessingPipeline.h"
#include "transcription/FileTranscriber.h"
#include "transcription/MeetingRetranscription.h"

#include <cmath>
#include <mutex>

namespace quillmere {

namespace {

const Logger log("TranscriptImprover");

// Stops every transcription once `cancel` is true: a pass in progress is
// aborted, later ones fail at once.
class CancellableEngine final : public SpeechEngine {
public:
    CancellableEngine(std::shared_ptr<SpeechEngine> inner, const std::atomic<bool>& cancel)
        : inner_(std::move(inner)), cancel_(cancel) {}
    Result<std::vector<RecognizedSegment>, TranscriptionError> transcribe(std::span<const float> samples,
                                                                          const DecodingOptions& options,
                                                                          const std::atomic<bool>& abort) override {
        if (cancel_.load() || abort.load()) return fail(TranscriptionError::transcriptionFailed("stopped"));
        // The inner engine gets the improver's cancel flag rather than `abort`, so setting it
        // stops a pass already under way; `abort` is only looked at before the pass begins.
        return inner_->transcribe(samples, options, cancel_);
    }

private:
    std::shared_ptr<SpeechEngine> inner_;
    const std::atomic<bool>& cancel_;
};

class CancellableLoader final : public SpeechEngineLoader {
public:
    CancellableLoader(std::shared_ptr<SpeechEngineLoader> inner, const std::atomic<bool>& cancel)
        : inner_(std::move(inner)), cancel_(cancel) {}
    Result<std::filesystem::path, ModelDownloadError> download(const std::string& variantName, const Progress& progress,
                                                               const std::atomic<bool>&) override {
        return inner_->download(variantName, progress, cancel_);
    }
    Result<std::shared_ptr<SpeechEngine>, TranscriptionError> createEngine(
        const std::filesystem::path& model) override {
        auto engine = inner_->createEngine(model);
        // A failure is passed on unchanged; only a successfully created engine is wrapped, so
        // every pass it runs honours the cancel flag.
        if (!engine) return engine;
        return std::shared_ptr<SpeechEngine>(std::make_shared<CancellableEngine>(std::move(*engine), cancel_));
    }

private:
    std::shared_ptr<SpeechEngineLoader> inner_;
    const std::atomic<bool>& cancel_;
};

}  // namespace

// Shared between the main loop and the worker thread, which is why cancel is atomic and
// lastPercent sits behind a mutex.
struct TranscriptImprover::Running {
    Job job;
    std::function<void(bool)> done;
    std::atomic<bool> cancel{false};
    // The fraction last posted to the loop, so that the loop hears of whole percents only.
    std::mutex mutex;
    int lastPercent = -1;
};

TranscriptImprover::TranscriptImprover(Services services) : services_(std::move(services)) {}

// Unlike cancel(), this neither calls `done` nor clears the application state; it only raises the
// flag so the work stops, then ends lifetime_, whose handles the posted tasks check.
TranscriptImprover::~TranscriptImprover() {
    if (running_) running_->cancel.store(true);
    lifetime_.end();
}

void TranscriptImprover::improve(Job job, std::function<void(bool improved)> done) {
    // A job still running is stopped first, and its `done` runs with false before the new job is
    // set up.
    cancel();
    auto running = std::make_shared<Running>();
    running->job = std::move(job);
    running->done = std::move(done);
    running_ = running;
    services_.state.setTranscriptImprovement(AppState::TranscriptImprovement{running->job.transcript, 0.0});
    log.info("Improving the transcript of {} with {}", running->job.transcript.string(), running->job.model);

    MainLoop& loop = services_.loop;
    // Runs on the worker thread. It captures `this` but uses it only inside the posted task, after
    // the lifetime handle is confirmed alive.
    auto progress = [running, &loop, guard = lifetime_.handle(), this](double fraction) {
        const int percent = static_cast<int>(std::floor(std::clamp(fraction, 0.0, 1.0) * 100.0));
        {
            std::lock_guard lock(running->mutex);
            // Example: fractions 0.453 and 0.459 both give 45, so only the first is posted.
            if (percent == running->lastPercent) return;
            running->lastPercent = percent;
        }
        loop.post([this, guard, running, percent] {
            // Drops updates that arrive after the improver is gone or after this job was stopped
            // or replaced.
            if (!guard.alive() || running_ != running) return;
            services_.state.setTranscriptImprovement(
                AppState::TranscriptImprovement{running->job.transcript, percent / 100.0});
        });
    };
    runThenOnLoop(
        services_.worker, loop,
        [work = services_.work, running, progress = std::move(progress)]() -> Result<void, std::string> {
            // The worker may start the job only after it was stopped, so the flag is checked
            // before any work begins.
            if (running->cancel.load()) return fail(std::string("stopped"));
            return work(running->job, running->cancel, progress);
        },
        lifetime_.guard([this, running](Result<void, std::string> outcome) { finished(running, std::move(outcome)); }));
}

void TranscriptImprover::cancel() {
    if (!running_) return;
    log.info("Improving the transcript of {} stopped; it keeps the live text", running_->job.transcript.string());
    running_->cancel.store(true);
    // `done` is taken out and called last, after running_ is cleared and the state reset, so it
    // sees no job running and could start another.
    auto done = std::move(running_->done);
    running_.reset();
    services_.state.setTranscriptImprovement(std::nullopt);
    if (done) done(false);
}

void TranscriptImprover::finished(const std::shared_ptr<Running>& running, Result<void, std::string> outcome) {
    // A stopped job already had its `done` called with false in cancel(), so its late outcome is
    // dropped here.
    if (running_ != running) return;  // stopped meanwhile
    running_.reset();
    services_.state.setTranscriptImprovement(std::nullopt);
    if (outcome) {
        log.info("The transcript of {} now holds the text of {}", running->job.transcript.string(), running->job.model);
    } else {
        log.error("The transcript of {} keeps its live text: {}", running->job.transcript.string(), outcome.error());
        services_.state.addWarning("The transcript could not be improved; it keeps the live text: " + outcome.error());
    }
    if (running->done) running->done(outcome.ok());
}

TranscriptImprover::Work TranscriptImprover::fileTranscriberWork(
    std::shared_ptr<SpeechEngineLoader> loader, std::shared_ptr<const PostProcessingPipeline> pipeline) {
    return [loader = std::move(loader), pipeline = std::move(pipeline)](
               const Job& job, const std::atomic<bool>& cancel, const Progress& progress) -> Result<void, std::string> {
        // A new transcriber is built for each job, with the loader wrapped so that downloads and
        // engines stop on this job's flag.
        FileTranscriber transcriber(std::make_shared<CancellableLoader>(loader, cancel), pipeline);
        if (auto loaded = transcriber.loadModel(job.model); !loaded) return fail(loaded.error().description());
        transcriber.setLanguage(job.language);
        auto improved = improveMeetingTranscript(
            job.transcript, job.audio, transcriber, [&](const FileTranscriptionProgress& step) {
                // Feeding the audio is most of the work; the whole-transcript pass the rest.
                const double fraction = step.phase == FileTranscriptionProgress::Phase::transcribing
                                            ? 0.9 * step.fraction
                                            : 0.9 + 0.1 * step.fraction;
                // Example: halfway through transcribing, 0.9 × 0.5 = 0.45; halfway through the
                // second phase, 0.9 + 0.1 × 0.5 = 0.95.
                if (progress) progress(fraction);
            });
        // Checked before the result, so a stopped job reports "stopped" whatever the transcription
        // returned.
        if (cancel.load()) return fail(std::string("stopped"));
        if (!improved) return fail(std::move(improved).error());
        return {};
    };
}

}  // namespace quillmere

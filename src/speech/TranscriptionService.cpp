#include "speech/TranscriptionService.h"

#include "platform/Log.h"
#include "speech/TranscriptText.h"

#include <optional>
#include <thread>

namespace quillmere {
namespace {

const Logger log("Transcription");

}  // namespace

DecodingOptions decodingOptions(TranscriptionMode mode) {
    DecodingOptions options;
    // Word times tell who said each word and which words a chunk shares
    // with the one before.
    options.wordTimestamps = true;
    if (mode == TranscriptionMode::final) {
        options.temperatureFallbackCount = 3;
        // The kept text may use every core; the preview keeps the recognizer's default.
        options.threadCount = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    } else {
        options.temperatureFallbackCount = 0;
    }
    return options;
}

TranscriptionService::TranscriptionService(MainLoop& loop, std::shared_ptr<SpeechEngineLoader> loader)
    : loop_(loop),
      loader_(std::move(loader)),
      loadThread_(std::make_unique<WorkerPool>(1, "speech-load")),
      transcriptionThread_(std::make_unique<WorkerPool>(1, "speech-transcribe")) {
    submitLoad_ = [pool = loadThread_.get()](std::function<void()> job) { pool->submit(std::move(job)); };
    submitTranscription_ = [pool = transcriptionThread_.get()](std::function<void()> job) {
        pool->submit(std::move(job));
    };
}

TranscriptionService::TranscriptionService(MainLoop& loop, std::shared_ptr<SpeechEngineLoader> loader,
                                           Submit loads, Submit transcriptions)
    : loop_(loop),
      loader_(std::move(loader)),
      submitLoad_(std::move(loads)),
      submitTranscription_(std::move(transcriptions)) {}

TranscriptionService::~TranscriptionService() {
    // Running work sees the flag and returns early; queued jobs return at once.
    stopping_.store(true);
    loadThread_.reset();
    transcriptionThread_.reset();
}

std::string TranscriptionService::modelName() const {
    std::lock_guard lock(mutex_);
    return modelName_;
}

void TranscriptionService::reportProgress(const Progress& progress, double fraction) {
    if (progress) loop_.post([progress, fraction] { progress(fraction); });
}

void TranscriptionService::loadModels(std::string previewModel, std::string finalModel, Progress progress,
                                      LoadDone done) {
    if (isLoading_.exchange(true)) {
        loop_.post([done = std::move(done)] {
            if (done) done(LoadOutcome::alreadyLoading);
        });
        return;
    }
    submitLoad_([this, previewModel = std::move(previewModel), finalModel = std::move(finalModel),
                 progress = std::move(progress), done = std::move(done)] {
        if (stopping_.load()) return;
        runLoad(previewModel, finalModel, progress, done);
    });
}

void TranscriptionService::runLoad(const std::string& previewModel, const std::string& finalModel,
                                   const Progress& progress, const LoadDone& done) {
    auto finish = [&](Result<LoadOutcome, ModelLoadError> result) {
        isLoading_.store(false);
        loop_.post([done, result = std::make_shared<Result<LoadOutcome, ModelLoadError>>(std::move(result))] {
            if (done) done(std::move(*result));
        });
    };
    auto scaled = [&progress](double start, double span) -> SpeechEngineLoader::Progress {
        if (!progress) return {};
        return [progress, start, span](double fraction) { progress(start + span * fraction); };
    };

    log.info("Downloading preview model: {}", previewModel);
    reportProgress(progress, 0.01);
    std::optional<std::filesystem::path> previewFolder;
    {
        auto downloaded = loader_->download(previewModel, scaled(0.01, 0.19), stopping_);
        if (downloaded) {
            previewFolder = *downloaded;
        } else {
            log.error("Preview model download failed: {}", downloaded.error());
        }
    }
    reportProgress(progress, 0.2);

    std::optional<std::filesystem::path> finalFolder;
    if (previewModel == finalModel && previewFolder) {
        finalFolder = previewFolder;
        reportProgress(progress, 0.6);
        log.info("Final model same as preview, reusing download");
    } else {
        log.info("Downloading final model: {}", finalModel);
        auto downloaded = loader_->download(finalModel, scaled(0.2, 0.4), stopping_);
        if (!downloaded) return finish(fail(ModelLoadError{std::move(downloaded).error()}));
        finalFolder = *downloaded;
    }
    reportProgress(progress, 0.6);

    if (previewFolder) {
        log.info("Loading preview model from: {}", previewFolder->string());
        auto engine = loader_->createEngine(*previewFolder);
        if (engine) {
            {
                std::lock_guard lock(mutex_);
                previewEngine_ = std::move(*engine);
            }
            isPreviewModelLoaded_.store(true);
            log.info("Preview model loaded: {}", previewModel);
        } else {
            log.error("Preview model failed to load, will fall back to final model: {}", engine.error());
        }
    }
    reportProgress(progress, 0.8);

    if (previewModel == finalModel && isPreviewModelLoaded_.load()) {
        {
            std::lock_guard lock(mutex_);
            finalEngine_ = previewEngine_;
            modelName_ = finalModel;
        }
        isModelLoaded_.store(true);
        reportProgress(progress, 1.0);
        log.info("Final model same as preview, reusing instance");
        return finish(LoadOutcome::loaded);
    }

    if (!finalFolder) {
        return finish(fail(ModelLoadError{TranscriptionError::transcriptionFailed("Failed to download model " + finalModel)}));
    }

    log.info("Loading final model from: {}", finalFolder->string());
    auto engine = loader_->createEngine(*finalFolder);
    if (!engine) return finish(fail(ModelLoadError{std::move(engine).error()}));
    {
        std::lock_guard lock(mutex_);
        finalEngine_ = std::move(*engine);
        modelName_ = finalModel;
    }
    isModelLoaded_.store(true);
    reportProgress(progress, 1.0);
    log.info("Final model loaded: {}", finalModel);
    finish(LoadOutcome::loaded);
}

void TranscriptionService::transcribe(std::vector<float> samples, Mode mode, TranscribeDone done) {
    submitTranscription_([this, samples = std::move(samples), mode, done = std::move(done)] {
        if (stopping_.load()) return;
        runTranscription(samples, mode, done);
    });
}

void TranscriptionService::runTranscription(const std::vector<float>& samples, Mode mode,
                                            const TranscribeDone& done) {
    auto reply = [&](Result<Transcript, TranscriptionError> result) {
        loop_.post([done, result = std::make_shared<Result<Transcript, TranscriptionError>>(std::move(result))] {
            if (done) done(std::move(*result));
        });
    };

    // Holding the engine here keeps it alive for this transcription even if a
    // load replaces it meanwhile.
    std::shared_ptr<SpeechEngine> engine;
    {
        std::lock_guard lock(mutex_);
        if (mode == Mode::final) {
            engine = finalEngine_ ? finalEngine_ : previewEngine_;
        } else {
            engine = previewEngine_ ? previewEngine_ : finalEngine_;
        }
    }
    if (!engine) return reply(fail(TranscriptionError::modelNotLoaded()));
    if (samples.empty()) return reply(fail(TranscriptionError::noAudioData()));

    auto results = engine->transcribe(samples, decodingOptions(mode), stopping_);
    if (!results) return reply(fail(std::move(results).error()));
    reply(transcriptOf(*results));
}

}  // namespace quillmere

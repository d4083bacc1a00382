/*
 * Runs speech engines for the application: models load on one worker and transcriptions run on
 * another, and every result is posted back to the main loop. One mutex guards the engines, model
 * names, pass threads and the session state, while atomics carry the loading flags and the stop
 * flag that engine calls are handed. Sessions are numbered, so a transcription submitted in one
 * session cannot settle or flag the language of a later one. The preview and final slots may hold
 * one shared engine instance, and each transcription keeps its own reference to the engine it
 * picked.
 */
#include "speech/TranscriptionService.h"

#include "model/Language.h"
#include "platform/Log.h"
#include "samples/AudioRMS.h"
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
        // Final passes may decode again at higher temperatures up to three times; previews never
        // do.
        options.temperatureFallbackCount = 3;
        // Every core for an engine run on its own; the service sets its
        // pass threads (PassThreads) instead.
        options.threadCount = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    } else {
        options.temperatureFallbackCount = 0;
        // A preview is replaced by the final text: encoding a 30 s window
        // for a few seconds of pending audio is what made previews costly.
        options.fitEncoderToAudio = true;
    }
    return options;
}

namespace {

unsigned coresOfThisMachine() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace

PassThreads PassThreads::forRecording(unsigned cores) {
    PassThreads threads;
    threads.preview = 1;
    // For example, 2 cores give 1 final thread, 4 cores give 3, and 8 or more give 4; previews
    // always get 1.
    threads.final = cores <= 2 ? 1 : static_cast<int>(std::min(4u, cores - 1));
    return threads;
}

PassThreads PassThreads::forFiles(unsigned cores) {
    PassThreads threads;
    threads.preview = 1;
    threads.final = static_cast<int>(std::max(1u, cores));
    return threads;
}

TranscriptionService::TranscriptionService(MainLoop& loop, std::shared_ptr<SpeechEngineLoader> loader)
    : loop_(loop),
      loader_(std::move(loader)),
      passThreads_(PassThreads::forRecording(coresOfThisMachine())),
      loadThread_(std::make_unique<WorkerPool>(1, "speech-load")),
      transcriptionThread_(std::make_unique<WorkerPool>(1, "speech-transcribe")) {
    // The second constructor takes these submit functions from its caller and creates no pools, so
    // resetting the null pools in the destructor does nothing there.
    submitLoad_ = [pool = loadThread_.get()](std::function<void()> job) { pool->submit(std::move(job)); };
    submitTranscription_ = [pool = transcriptionThread_.get()](std::function<void()> job) {
        pool->submit(std::move(job));
    };
}

TranscriptionService::TranscriptionService(MainLoop& loop, std::shared_ptr<SpeechEngineLoader> loader, Submit loads,
                                           Submit transcriptions)
    : loop_(loop),
      loader_(std::move(loader)),
      passThreads_(PassThreads::forRecording(coresOfThisMachine())),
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

void TranscriptionService::setPassThreads(PassThreads threads) {
    std::lock_guard lock(mutex_);
    passThreads_ = threads;
}

PassThreads TranscriptionService::passThreads() const {
    std::lock_guard lock(mutex_);
    return passThreads_;
}

std::string TranscriptionService::previewModelName() const {
    std::lock_guard lock(mutex_);
    return previewModelName_;
}

void TranscriptionService::setFinalPassesOnPreviewModel(bool on) {
    std::lock_guard lock(mutex_);
    // Logs only when the setting actually changes.
    if (finalOnPreview_ != on) {
        log.info("Final passes run on the {} model", std::string(on ? "preview" : "final"));
    }
    finalOnPreview_ = on;
}

bool TranscriptionService::finalPassesOnPreviewModel() const {
    std::lock_guard lock(mutex_);
    return finalOnPreview_;
}

bool TranscriptionService::previewUsesFinalEngine() const {
    std::lock_guard lock(mutex_);
    // True only when both slots hold one instance, as runLoad arranges when both names lead to one
    // model.
    return previewEngine_ != nullptr && previewEngine_ == finalEngine_;
}

void TranscriptionService::reportProgress(const Progress& progress, double fraction) {
    // Progress is delivered on the main loop, and a missing callback is skipped.
    if (progress) loop_.post([progress, fraction] { progress(fraction); });
}

void TranscriptionService::loadModels(std::string previewModel, std::string finalModel, Progress progress,
                                      LoadDone done) {
    // exchange lets only one load run at a time; a second call is answered alreadyLoading on the
    // main loop, and finish in runLoad clears the flag.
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
        // The result travels in a shared_ptr, so the posted callable copies only a pointer and
        // done receives the moved result.
        loop_.post([done, result = std::make_shared<Result<LoadOutcome, ModelLoadError>>(std::move(result))] {
            if (done) done(std::move(*result));
        });
    };
    // Maps a download's own 0 to 1 onto a slice of the whole bar: halfway through the final
    // download (0.2, 0.4) reports 0.2 + 0.4 × 0.5 = 0.4.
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
            // A failed preview download is only logged; transcriptions then fall back to the final
            // engine.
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
        // Unlike the preview, a failed final download ends the load with its error.
        if (!downloaded) return finish(fail(ModelLoadError{std::move(downloaded).error()}));
        finalFolder = *downloaded;
    }
    reportProgress(progress, 0.6);

    bool previewLoadedNow = false;
    if (previewFolder) {
        log.info("Loading preview model from: {}", previewFolder->string());
        auto engine = loader_->createEngine(*previewFolder);
        // Records whether this load created a preview engine; isPreviewModelLoaded_ stays true
        // from any earlier load.
        previewLoadedNow = engine.ok();
        if (engine) {
            {
                std::lock_guard lock(mutex_);
                previewEngine_ = std::move(*engine);
                previewModelName_ = previewModel;
            }
            isPreviewModelLoaded_.store(true);
            log.info("Preview model loaded: {}", previewModel);
        } else {
            log.error("Preview model failed to load, will fall back to final model: {}", engine.error());
        }
    }
    reportProgress(progress, 0.8);

    // Two names for one model file (a single model given for everything)
    // make one instance too: a second copy would only cost memory.
    const bool sameFile = previewLoadedNow && finalFolder && previewFolder && *finalFolder == *previewFolder;
    // The first clause covers the same name for both models; sameFile covers two names whose
    // downloads resolved to one folder.
    if ((previewModel == finalModel && isPreviewModelLoaded_.load()) || sameFile) {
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
        return finish(
            fail(ModelLoadError{TranscriptionError::transcriptionFailed("Failed to download model " + finalModel)}));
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

void TranscriptionService::startSession(SpeechLanguage language) {
    std::lock_guard lock(mutex_);
    const std::uint64_t number = session_.number + 1;
    session_ = Session{std::move(language), number, std::nullopt, false};
    // A fixed language is settled from the start; an automatic choice stays open until a final
    // pass detects it.
    if (!isAutomaticLanguage(session_.language.choice)) session_.settled = session_.language.choice;
    log.info("Speech language: {}{}", session_.language.choice,
             session_.language.translate ? ", translated to English" : "");
}

SpeechLanguage TranscriptionService::sessionChoice() const {
    std::lock_guard lock(mutex_);
    return session_.language;
}

std::optional<std::string> TranscriptionService::sessionLanguage() const {
    std::lock_guard lock(mutex_);
    return session_.settled;
}

std::string TranscriptionService::transcriptLanguage() const {
    std::lock_guard lock(mutex_);
    return session_.settled.value_or(session_.language.fallback);
}

std::string TranscriptionService::textLanguage() const {
    std::lock_guard lock(mutex_);
    // Translated text is English whatever language is spoken.
    if (session_.language.translate) return "en";
    return session_.settled.value_or(session_.language.fallback);
}

bool TranscriptionService::usedFallbackLanguage() const {
    std::lock_guard lock(mutex_);
    return session_.usedFallback;
}

bool holdsSpeech(std::span<const float> samples) {
    // Half a second in all of 0.1 s frames at speech level: a click or a
    // breath is no speech to tell a language from.
    constexpr size_t kFrame = 1'600;
    constexpr size_t kFramesNeeded = 5;
    constexpr float kSpeechRMS = 0.006f;
    size_t loud = 0;
    // At 16 kHz a frame is 0.1 s; the five loud frames need not be consecutive, and a trailing
    // partial frame is ignored, so 0.45 s of audio never counts.
    for (size_t at = 0; at + kFrame <= samples.size(); at += kFrame) {
        if (audioRMS(samples.subspan(at, kFrame)) >= kSpeechRMS && ++loud >= kFramesNeeded) return true;
    }
    return false;
}

void TranscriptionService::transcribe(std::vector<float> samples, Mode mode, TranscribeDone done) {
    std::uint64_t session = 0;
    {
        std::lock_guard lock(mutex_);
        // The session is read at submission, so audio queued before startSession belongs to the
        // earlier session.
        session = session_.number;
    }
    submitTranscription_([this, samples = std::move(samples), mode, session, done = std::move(done)] {
        if (stopping_.load()) return;
        runTranscription(samples, mode, session, done);
    });
}

void TranscriptionService::runTranscription(const std::vector<float>& samples, Mode mode, std::uint64_t session,
                                            const TranscribeDone& done) {
    auto reply = [&](Result<Transcript, TranscriptionError> result) {
        loop_.post([done, result = std::make_shared<Result<Transcript, TranscriptionError>>(std::move(result))] {
            if (done) done(std::move(*result));
        });
    };

    // Holding the engine here keeps it alive for this transcription even if a
    // load replaces it meanwhile.
    std::shared_ptr<SpeechEngine> engine;
    DecodingOptions options = decodingOptions(mode);
    {
        std::lock_guard lock(mutex_);
        options.threadCount = mode == Mode::final ? passThreads_.final : passThreads_.preview;
        options.translate = session_.language.translate;
        // A settled language is used as it is; otherwise audio with speech asks the engine to
        // detect it, and audio without speech decodes in the fallback.
        if (session_.settled) {
            options.language = *session_.settled;
        } else if (holdsSpeech(samples)) {
            options.language = std::string(kAutomaticLanguage);
        } else {
            // Nothing to tell the language from yet: the last one it was.
            options.language = session_.language.fallback;
            // Logged and flagged once per session, and only by work from the current session.
            if (!session_.usedFallback && session == session_.number) {
                session_.usedFallback = true;
                log.info("No speech to detect the language from yet; decoding in {} until someone speaks",
                         session_.language.fallback);
            }
        }
        // A final pass uses the preview engine when asked to and when one is loaded; otherwise
        // each mode prefers its own engine and falls back to the other.
        if (mode == Mode::final && finalOnPreview_ && previewEngine_) {
            engine = previewEngine_;
        } else if (mode == Mode::final) {
            engine = finalEngine_ ? finalEngine_ : previewEngine_;
        } else {
            engine = previewEngine_ ? previewEngine_ : finalEngine_;
        }
    }
    // A missing engine is reported before empty audio.
    if (!engine) return reply(fail(TranscriptionError::modelNotLoaded()));
    if (samples.empty()) return reply(fail(TranscriptionError::noAudioData()));

    // Passing stopping_ lets the destructor cut a running pass short.
    auto results = engine->transcribe(samples, options, stopping_);
    if (!results) return reply(fail(std::move(results).error()));
    Transcript transcript = transcriptOf(*results);
    // The first final pass with words settles the session's language; a
    // preview's few seconds are too little to go on.
    if (mode == Mode::final && !transcript.empty() && findSpokenLanguage(transcript.language) != nullptr) {
        std::lock_guard lock(mutex_);
        if (session == session_.number && !session_.settled) {
            session_.settled = transcript.language;
            log.info("Detected speech language: {}", transcript.language);
        } else if (session == session_.number && *session_.settled != transcript.language) {
            // A model that knows only English decodes English whatever is asked.
            log.info("Asked for {}, the model decoded {}; the transcript says {}", *session_.settled,
                     transcript.language, transcript.language);
            // For example, a session fixed to German on an English-only model becomes settled on
            // the decoded English, so later passes and the transcript agree with the text.
            session_.settled = transcript.language;
        }
    }
    reply(std::move(transcript));
}

}  // namespace quillmere

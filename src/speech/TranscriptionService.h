#pragma once

// The application's only contact with the speech recognizer. It keeps two
// engines, a small preview model for fast live text and a final model whose
// text is kept (possibly the same instance), loads them (downloading when
// needed) and transcribes one array of samples at a time.
//
// Callers are on the main loop and never block: every result comes back as a
// continuation posted to the loop. Loads (downloads, engine creation) run on
// the service's loader thread and transcriptions on its transcription thread,
// so a transcription never waits for a download. The fields are guarded by one
// mutex that is held only for short reads and writes. A transcription keeps
// its engine alive until it ends, even when a load replaces it meanwhile.

#include "platform/MainLoop.h"
#include "platform/Result.h"
#include "platform/WorkerPool.h"
#include "speech/SpeechEngine.h"
#include "speech/TranscriptionError.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillmere {

// How a loadModels call ended when it did not fail. A call made while another
// load runs does nothing and says so, rather than claiming its models loaded.
enum class LoadOutcome { loaded, alreadyLoading };

// How many recognizer threads each kind of pass uses.
struct PassThreads {
    int preview = 1;
    int final = 1;

    // While recording. Each ggml worker spins while it waits for the others,
    // so a second worker on a machine with two cores costs more CPU than it
    // saves time, and it competes with the capture and the desktop; one
    // worker finishes a 30 s chunk in a few seconds, far within real time.
    // Previews, fitted to the audio they show, always take one. Larger
    // machines give the final pass up to four cores, one left free.
    static PassThreads forRecording(unsigned cores);
    // Transcribing files, where someone waits for the result: every core
    // for the final passes.
    static PassThreads forFiles(unsigned cores);

    bool operator==(const PassThreads&) const = default;
};

// The language of one recording, or of one file transcribed.
struct SpeechLanguage {
    std::string choice = "en";  // a language code, or "auto" (detect it)
    bool translate = false;     // write English whatever is spoken
    // Decoded in while "auto" has heard no speech to detect from: the
    // language of the last recording.
    std::string fallback = "en";

    bool operator==(const SpeechLanguage&) const = default;
};

// Whether `samples` (16 kHz) hold enough speech to tell its language from:
// half a second in all at speech level.
bool holdsSpeech(std::span<const float> samples);

class TranscriptionService {
public:
    using Mode = TranscriptionMode;
    using Progress = std::function<void(double)>;
    using LoadDone = std::function<void(Result<LoadOutcome, ModelLoadError>)>;
    using TranscribeDone = std::function<void(Result<Transcript, TranscriptionError>)>;
    // Runs a job on a serial queue.
    using Submit = std::function<void(std::function<void()>)>;

    TranscriptionService(MainLoop& loop, std::shared_ptr<SpeechEngineLoader> loader);
    // Tests choose the queues that run loads and transcriptions.
    TranscriptionService(MainLoop& loop, std::shared_ptr<SpeechEngineLoader> loader, Submit loads,
                         Submit transcriptions);
    // Cancels a running download and transcription, drops queued work and joins.
    ~TranscriptionService();
    TranscriptionService(const TranscriptionService&) = delete;
    TranscriptionService& operator=(const TranscriptionService&) = delete;

    // Loads the preview and the final model. The fixed progress steps (0.01,
    // 0.2, 0.6, 0.8, 1.0) are posted to the main loop; the fractions reported
    // during a download are passed to `progress` on the loader thread, so it
    // must be callable from any thread. `progress` may be empty. `done` runs
    // on the main loop. While a load runs, a second call completes at once
    // with LoadOutcome::alreadyLoading.
    void loadModels(std::string previewModel, std::string finalModel, Progress progress, LoadDone done);

    // Transcribes `samples` (16 kHz mono) in `mode`; `done` runs on the main
    // loop with the cleaned transcript (possibly empty) or an error.
    void transcribe(std::vector<float> samples, Mode mode, TranscribeDone done);

    // Starts a recording's (or a file's) language: passes submitted from now
    // on decode in it. With "auto", the first final pass that hears speech
    // settles the language for every later pass of the session; passes before
    // it that hear no speech decode in the fallback (logged once). A session
    // never changes language on its own: a new setting waits for the next call.
    // Until the first call, everything is decoded as English.
    void startSession(SpeechLanguage language);
    SpeechLanguage sessionChoice() const;
    // The language the session settled on: the fixed choice, or what
    // detection found; nullopt while detection has not heard speech.
    std::optional<std::string> sessionLanguage() const;
    // What the session writes to the transcript: the settled language, else
    // the fallback.
    std::string transcriptLanguage() const;
    // The language the text of later passes is in (English when translating),
    // for the text clean-up.
    std::string textLanguage() const;
    // Whether a pass of this session decoded in the fallback for want of speech.
    bool usedFallbackLanguage() const;

    // The threads of later passes (PassThreads::forRecording of this
    // machine's cores until set).
    void setPassThreads(PassThreads threads);
    PassThreads passThreads() const;

    // Readable from any thread.
    bool isModelLoaded() const { return isModelLoaded_.load(); }
    bool isPreviewModelLoaded() const { return isPreviewModelLoaded_.load(); }
    bool isLoading() const { return isLoading_.load(); }
    // The preview and the final model are one engine (one model for both).
    bool previewUsesFinalEngine() const;
    std::string modelName() const;
    // The preview model's name, once it loaded (empty before).
    std::string previewModelName() const;

    // While on, final passes run on the preview model (with the final passes'
    // threads): the final model is too slow on this computer to keep up with
    // a recording, and writes its text once the recording is over. Passes
    // already running finish on the model they started with.
    void setFinalPassesOnPreviewModel(bool on);
    bool finalPassesOnPreviewModel() const;

private:
    void runLoad(const std::string& previewModel, const std::string& finalModel, const Progress& progress,
                 const LoadDone& done);
    struct Session {
        SpeechLanguage language;
        std::uint64_t number = 0;
        std::optional<std::string> settled = std::string("en");  // English until a session starts
        bool usedFallback = false;
    };
    void runTranscription(const std::vector<float>& samples, Mode mode, std::uint64_t session,
                          const TranscribeDone& done);
    void reportProgress(const Progress& progress, double fraction);

    MainLoop& loop_;
    std::shared_ptr<SpeechEngineLoader> loader_;
    std::atomic<bool> stopping_{false};

    mutable std::mutex mutex_;
    std::shared_ptr<SpeechEngine> previewEngine_;
    std::shared_ptr<SpeechEngine> finalEngine_;
    std::string modelName_;
    std::string previewModelName_;
    bool finalOnPreview_ = false;
    PassThreads passThreads_;
    Session session_;
    std::atomic<bool> isLoading_{false};
    std::atomic<bool> isModelLoaded_{false};
    std::atomic<bool> isPreviewModelLoaded_{false};

    // Declared last: destroyed (and joined) first.
    std::unique_ptr<WorkerPool> loadThread_;
    std::unique_ptr<WorkerPool> transcriptionThread_;
    Submit submitLoad_;
    Submit submitTranscription_;
};

}  // namespace quillmere

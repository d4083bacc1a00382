#pragma once

// The speech engine on whisper.cpp: one loaded ggml model, transcribing on the
// calling thread.

#include "speech/ModelDownloader.h"
#include "speech/SpeechEngine.h"

#include <memory>
#include <mutex>
#include <optional>

#include <whisper.h>

namespace quillmere {

// The whisper.cpp parameters for `options`. Options whisper.cpp lacks are dropped:
// top-k sampling (it samples `topK` whole candidates at a fallback temperature
// instead), the prefill cache switch (it always forces the task
// tokens), skipping special tokens (its text never holds them), the
// first-token log-probability threshold, the window clip time, and the sample
// length (it decodes up to half the text context, 220 tokens, per window).
// The compression-ratio threshold becomes its token-entropy threshold, and the
// fallback ladder climbs from `temperature` in `temperatureIncrementOnFallback`
// steps up to 1.0 whenever `temperatureFallbackCount` is above zero.
whisper_full_params makeWhisperParams(const DecodingOptions& options);

// Where speech starts in `samples` (16 kHz, a little before the first loud
// frame); nullopt when they hold less than half a second at speech level.
std::optional<size_t> speechOnset(std::span<const float> samples);

// Where a pass that returned `segments` for `samples` left speech undecoded:
// the sample to decode again from, or nullopt when everything spoken is
// covered. A pass without words is decoded again from where speech starts
// (when that is not the start); a pass whose words end while speech goes on
// for more than kUncoveredSpeechSeconds is decoded again from the speech
// after its last word. Silence, noise below speech level and a short sound
// after the last word never are.
inline constexpr double kUncoveredSpeechSeconds = 1.5;
std::optional<size_t> uncoveredSpeech(std::span<const float> samples, const std::vector<RecognizedSegment>& segments);

class WhisperEngine final : public SpeechEngine {
public:
    struct Options {
        bool flashAttention = true;
    };

    // Checks the file's layout first, so a damaged file fails with a message
    // instead of crashing whisper.cpp.
    static Result<std::shared_ptr<WhisperEngine>, TranscriptionError> create(const std::filesystem::path& model,
                                                                             Options options);
    static Result<std::shared_ptr<WhisperEngine>, TranscriptionError> create(const std::filesystem::path& model) {
        return create(model, Options{});
    }

    ~WhisperEngine() override;

    Result<std::vector<RecognizedSegment>, TranscriptionError> transcribe(std::span<const float> samples,
                                                                          const DecodingOptions& options,
                                                                          const std::atomic<bool>& abort) override;

    whisper_context* context() const { return context_; }

private:
    explicit WhisperEngine(whisper_context* context) : context_(context) {}
    // One whisper_full run over `input`, which starts `offset` samples into
    // the transcribed array; the times come back relative to that array. The
    // mutex must be held.
    Result<std::vector<RecognizedSegment>, TranscriptionError> decode(const whisper_full_params& params,
                                                                      std::span<const float> input, size_t offset,
                                                                      const std::atomic<bool>& abort);

    std::mutex mutex_;  // a whisper context runs one transcription at a time
    whisper_context* context_;
};

// Routes whisper.cpp's own log into ours, error level only. Called by create().
void installWhisperLogging();

// Downloads with a ModelDownloader and creates WhisperEngines.
class WhisperEngineLoader final : public SpeechEngineLoader {
public:
    explicit WhisperEngineLoader(ModelDownloader downloader, WhisperEngine::Options options = {})
        : downloader_(std::move(downloader)), options_(options) {}

    Result<std::filesystem::path, ModelDownloadError> download(const std::string& variantName, const Progress& progress,
                                                               const std::atomic<bool>& cancel) override;
    Result<std::shared_ptr<SpeechEngine>, TranscriptionError> createEngine(const std::filesystem::path& model) override;

    const ModelDownloader& downloader() const { return downloader_; }

private:
    ModelDownloader downloader_;
    WhisperEngine::Options options_;
};

}  // namespace quillmere

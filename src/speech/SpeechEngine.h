#pragma once

// What the transcription service needs from a speech recognizer: fetch a
// model, create an engine from it, and transcribe samples with decoding
// options. whisper.cpp implements it (WhisperEngine.h); tests use fakes.

#include "platform/Result.h"
#include "speech/RecognizedSpeech.h"
#include "speech/TranscriptionError.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quillmere {

enum class TranscriptionMode { preview, final };

// The decoding options of one pass, as the service chooses them; each engine
// maps them onto what its recognizer offers.
struct DecodingOptions {
    // Whisper's translate task: the text comes out in English whatever was spoken.
    bool translate = false;
    // A language code, or "auto" to detect it from the audio (the engine
    // reports what it found in each segment's `language`). Models that know
    // only English decode English whatever is asked.
    std::string language = "en";
    bool detectLanguage = false;
    float temperature = 0.0f;
    float temperatureIncrementOnFallback = 0.2f;
    int temperatureFallbackCount = 0;
    int topK = 5;
    bool withoutTimestamps = false;
    bool wordTimestamps = false;
    bool suppressBlank = true;
    float compressionRatioThreshold = 2.4f;
    float logProbThreshold = -1.0f;
    float noSpeechThreshold = 0.6f;
    int threadCount = 0;  // 0: the recognizer's default
    // Encode only as much of the recognizer's 30 s window as the audio fills
    // (plus a little room) instead of the whole window padded with silence.
    // Much cheaper for short audio; used by previews, whose text is replaced.
    bool fitEncoderToAudio = false;

    bool operator==(const DecodingOptions&) const = default;
};

// The options of a pass in `mode`. No earlier text is given as a prompt: on
// real speech it made the recognizer leave out what the prompt already said
// (jfk.wav 0 % -> 27 % word errors with tiny.en, a conversation 1 % -> 10 %).
DecodingOptions decodingOptions(TranscriptionMode mode);

class SpeechEngine {
public:
    virtual ~SpeechEngine() = default;

    // Transcribes 16 kHz mono samples; returns the segments in order, with
    // their times (and their words' times) when the recognizer gives them.
    // Called on the service's transcription thread, one call at a time.
    // Stops early when `abort` becomes true.
    virtual Result<std::vector<RecognizedSegment>, TranscriptionError> transcribe(std::span<const float> samples,
                                                                                  const DecodingOptions& options,
                                                                                  const std::atomic<bool>& abort) = 0;
};

class SpeechEngineLoader {
public:
    using Progress = std::function<void(double)>;

    virtual ~SpeechEngineLoader() = default;

    // Makes the model present locally, downloading what is missing, and returns
    // its location. `progress` receives the fraction done, on the calling thread.
    virtual Result<std::filesystem::path, ModelDownloadError> download(const std::string& variantName,
                                                                       const Progress& progress,
                                                                       const std::atomic<bool>& cancel) = 0;

    // Creates a ready engine from a downloaded model; a file that is missing or
    // damaged fails with a TranscriptionError naming it.
    virtual Result<std::shared_ptr<SpeechEngine>, TranscriptionError> createEngine(
        const std::filesystem::path& model) = 0;
};

}  // namespace quillmere

#pragma once

// Transcribes recorded audio files with the same chunk loop a live recording
// uses; windows without speech are not decoded. The files stand in for the capture services: a quarter second of audio
// is appended to the microphone (and system-audio) buffer at every tick of a virtual clock, and the clock moves on only
// once the loop has done its work, so the loop sees a recording in real time while the whole run goes as fast as the
// speech engine allows. Nothing waits on the wall clock.
//
// Every step runs on the calling thread: mixing, cleaning and transcription
// are submitted to executors that run them at once (the recognizer still uses
// its own threads inside a transcription). Chunks never overlap anyway, so
// nothing is lost by not handing them to other threads.

#include "audio/AudioFileDecoder.h"
#include "model/TranscriptSegment.h"
#include "platform/Result.h"
#include "speech/SpeechEngine.h"
#include "speech/TranscriptionError.h"
#include "speech/TranscriptionService.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere {

class PostProcessingPipeline;
class FullTranscriptPipeline;

struct FileTranscription {
    // As the loop delivered them, one per chunk.
    std::vector<TranscriptSegment> chunkSegments;
    // As a recording keeps them (one speaker's consecutive chunks merged),
    // after the whole-transcript pass.
    std::vector<TranscriptSegment> segments;
    double durationSeconds = 0.0;
    std::int64_t failedChunks = 0;
    std::int64_t skippedChunks = 0;
    std::int64_t silentWindows = 0;           // windows without speech, not decoded
    std::optional<std::string> firstFailure;  // the first error the loop logged for a failed chunk
    // The language spoken (chosen, or detected from the first speech), and
    // whether the text is its English translation.
    std::string language = "en";
    bool translatedToEnglish = false;
};

struct FileTranscriptionProgress {
    enum class Phase { transcribing, finishing };
    Phase phase = Phase::transcribing;
    double fraction = 0.0;      // of the phase
    double audioSeconds = 0.0;  // fed so far
    double totalSeconds = 0.0;
};

class FileTranscriber {
public:
    using Progress = std::function<void(const FileTranscriptionProgress&)>;

    FileTranscriber(std::shared_ptr<SpeechEngineLoader> loader, std::shared_ptr<const PostProcessingPipeline> pipeline);
    ~FileTranscriber();
    FileTranscriber(const FileTranscriber&) = delete;
    FileTranscriber& operator=(const FileTranscriber&) = delete;

    // Loads `model` (a catalogue variant name, or whatever the loader accepts)
    // for the final passes; `progress` gets the fraction done.
    Result<void, ModelLoadError> loadModel(const std::string& model, std::function<void(double)> progress = {});

    // Feeds `microphone` and, when given, `others` through the chunk loop and
    // its tail, then runs the whole-transcript pass. The shorter file is
    // padded with silence to the longer one's length, as two captures that
    // run for the whole recording would be.
    Result<FileTranscription, AudioFileError> transcribe(AudioFileDecoder& microphone, AudioFileDecoder* others,
                                                         const Progress& progress = {});

    // The language of the files transcribed from now on (English until set);
    // with "auto" each file's language is detected on its own.
    void setLanguage(SpeechLanguage language);

private:
    struct Engine;
    std::unique_ptr<Engine> engine_;
};

}  // namespace quillmere

#pragma once

// `quillmere transcribe FILE... [--others FILE2] [-o DIR] [--model NAME]`:
// transcribes recorded audio files with the live recording's chunk loop and
// writes each as the meeting's markdown file, exactly as a recording would.

#include "cli/Command.h"
#include "model/Meeting.h"
#include "platform/Result.h"
#include "platform/UserPaths.h"
#include "speech/SpeechEngine.h"
#include "transcription/FileTranscriber.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace quillmere {

struct TranscribeCommandEnvironment {
    using EngineFactory =
        std::function<Result<std::shared_ptr<SpeechEngine>, TranscriptionError>(const std::filesystem::path& model)>;

    std::ostream& out;  // the written files' paths, one a line
    std::ostream& err;  // progress and problems
    // Progress redrawn in place (a terminal) or a line per tenth.
    bool interactive = false;
    UserPaths paths;
    std::string modelBaseUrl;
    // Creates engines from model files; whisper.cpp unless a test replaces it.
    EngineFactory createEngine;
    // Silences the log while the command runs (the terminal is for progress);
    // --verbose keeps it.
    bool quietLog = false;
    // Sees each file's transcription, chunk by chunk, before it is written;
    // for quality tests and benchmarks.
    std::function<void(const std::filesystem::path& file, const FileTranscription&)> onTranscription;

    // The user's folders and settings and whisper.cpp, with these streams.
    static TranscribeCommandEnvironment forStreams(const CommandStreams& streams);
};

// `arguments` are those after "transcribe". Returns the exit status: 0 done,
// 1 failed (nothing written for a file that could not be read), 2 usage error.
int runTranscribeCommand(const std::vector<std::string>& arguments, const TranscribeCommandEnvironment& environment);

// The same with the user's folders and settings and whisper.cpp.
int runTranscribeCommand(const std::vector<std::string>& arguments, const CommandStreams& streams);

// `quillmere retranscribe MEETING [--model NAME]`: transcribes a meeting's
// kept audio again and replaces the transcript section of its file. Returns
// 0 done, 1 failed (the file left as it was), 2 usage error.
int runRetranscribeCommand(const std::vector<std::string>& arguments, const TranscribeCommandEnvironment& environment);
int runRetranscribeCommand(const std::vector<std::string>& arguments, const CommandStreams& streams);

}  // namespace quillmere

#pragma once

// `quillmere summarize MEETING --local [--model FILE.gguf]`: writes the
// meeting's "## AI Summary" section on this computer, with a language model
// run by quillmere-summarizer. MEETING is the meeting's markdown file. The
// model is the one --model names, else the one chosen in Settings. Only
// that section of the file changes; a file that changes while the model runs
// is left as the user has it. Without --local the command asks the running
// application for a prompt (ApiCommands).

#include "cli/Command.h"
#include "platform/ChildProcess.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillmere {

struct SummarizeCommandEnvironment {
    ProcessRunner& runner;
    // quillmere-summarizer; none when it was not built or installed.
    std::optional<std::filesystem::path> summarizer;
    // Where summary models are kept.
    std::filesystem::path modelsDir;
    unsigned contextTokens = 4096;
    unsigned answerTokens = 512;
    // The model the settings choose (a catalogue name or a file of modelsDir);
    // empty: the catalogue's default, else any model there.
    std::string chosenModel = {};
};

// Exit status 0 when the section was written, 1 when it could not be, 2 for bad usage.
int runLocalSummarizeCommand(const std::vector<std::string>& arguments, const CommandStreams& streams,
                             const SummarizeCommandEnvironment& environment);

// True when the arguments ask for the local summary (--local).
bool wantsLocalSummary(const std::vector<std::string>& arguments);

}  // namespace quillmere

#pragma once

// The text generator of the application: quillmere-summarizer run as a child
// process, one request at a time, with the model file and the limits given.

#include "platform/ChildProcess.h"
#include "summary/MeetingSummary.h"

#include <atomic>
#include <filesystem>
#include <optional>

namespace quillmere {

struct SummarizerSetup {
    std::filesystem::path program;  // quillmere-summarizer
    std::filesystem::path model;    // the GGUF file
    unsigned contextTokens = 4096;
    unsigned answerTokens = 512;
    unsigned threads = 0;  // 0: every core but one
};

class SummarizerProcess final : public TextGenerator {
public:
    // `cancel` stops a request in progress; while `pause` is true the
    // summarizer holds still (stopped, keeping its memory).
    SummarizerProcess(ProcessRunner& runner, SummarizerSetup setup, const std::atomic<bool>* cancel = nullptr,
                      const std::atomic<bool>* pause = nullptr)
        : runner_(runner), setup_(std::move(setup)), cancel_(cancel), pause_(pause) {}

    Result<std::string, GenerationError> generate(const GenerationRequest& request) override;

private:
    ProcessRunner& runner_;
    SummarizerSetup setup_;
    const std::atomic<bool>* cancel_;
    const std::atomic<bool>* pause_;
};

// quillmere-summarizer for `executable`: in ../libexec/quillmere (installed),
// beside it, or in its summarizer/ folder (the build tree); nullopt when none
// is there.
std::optional<std::filesystem::path> findSummarizerProgram(const std::filesystem::path& executable);

}  // namespace quillmere

#pragma once

// The command line of quillmere-summarizer, the child process that runs the
// language model for the application:
//
//     quillmere-summarizer --model FILE.gguf [--input FILE] [--system TEXT]
//         [--context TOKENS] [--max-tokens N] [--threads N]
//
// The user's message (the prompt with the transcript) comes from --input, or
// from standard input; the generated text goes to standard output. Failures
// exit with one of the codes below and say why on standard error.

#include "platform/Result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillmere {

enum class SummarizerExit : int {
    done = 0,
    usage = 2,
    modelMissing = 3,     // no file, or it cannot be read
    modelUnusable = 4,    // not a GGUF file, cut short, or the engine refused it
    notEnoughMemory = 5,  // refused before loading
    inputTooLong = 6,     // the prompt does not fit the context
    engineFailed = 7,     // the engine failed while generating
    badInput = 8,         // the input cannot be read or is not UTF-8
};

struct SummarizerOptions {
    std::filesystem::path model;
    std::optional<std::filesystem::path> input;  // standard input when absent
    std::string system;
    uint32_t contextTokens = 4096;
    uint32_t maxTokens = 512;
    unsigned threads = 0;  // 0: every core but one (at least one)
    // For tests: the memory taken as free instead of the system's figure.
    std::optional<uint64_t> availableMemory;
};

Result<SummarizerOptions, std::string> parseSummarizerOptions(const std::vector<std::string>& arguments);

// Every core but one, so that a recording keeps one to itself; at least one.
unsigned defaultSummarizerThreads(unsigned cores);

inline constexpr const char* kSummarizerUsage =
    "usage: quillmere-summarizer --model FILE.gguf [--input FILE] [--system TEXT] [--context TOKENS]\n"
    "                            [--max-tokens N] [--threads N]\n";

}  // namespace quillmere

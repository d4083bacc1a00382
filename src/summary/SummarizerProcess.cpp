/*
 * Runs the external summarizer program once per request as a child process. The system prompt and
 * limits are passed as arguments, the user text as its input, and its standard output is the
 * answer. The runner receives the cancel and pause flags. Afterwards, cancellation, a terminating
 * signal and a non-zero exit each become a GenerationError; exit status 6 is marked tooLong so the
 * caller can retry with less. findSummarizerProgram looks in the install and build locations.
 */
#include "summary/SummarizerProcess.h"

#include <unistd.h>

#include <cstring>

namespace quillmere {

namespace {

// The summarizer's exit statuses that the caller acts on (its own header
// lists them all).
constexpr int kInputTooLong = 6;

// The last non-empty line, after stripping trailing newlines and carriage returns: "warn\nout of
// memory\n" gives "out of memory".
std::string lastLine(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    const size_t start = text.rfind('\n');
    return std::string(start == std::string_view::npos ? text : text.substr(start + 1));
}

}  // namespace

Result<std::string, GenerationError> SummarizerProcess::generate(const GenerationRequest& request) {
    std::vector<std::string> arguments = {"--model",      setup_.model.string(),
                                          "--system",     request.system,
                                          "--context",    std::to_string(setup_.contextTokens),
                                          "--max-tokens", std::to_string(setup_.answerTokens)};
    // Zero leaves --threads out, and the program chooses its own count.
    if (setup_.threads > 0) {
        arguments.push_back("--threads");
        arguments.push_back(std::to_string(setup_.threads));
    }
    auto outcome = runner_.runPausable(setup_.program, arguments, request.user, cancel_, pause_);
    if (!outcome) return fail(GenerationError{false, outcome.error()});
    // A set cancel flag is reported as cancellation whatever the process returned.
    if (cancel_ != nullptr && cancel_->load()) return fail(GenerationError{false, "the summary was cancelled"});
    if (outcome->signal != 0) {
        return fail(GenerationError{false, "the summarizer stopped with signal " + std::to_string(outcome->signal) +
                                               " (" + strsignal(outcome->signal) + ")"});
    }
    if (!outcome->succeeded()) {
        // The message is the last line the program wrote to its error stream. Without one, the
        // exit status is named instead.
        std::string why = lastLine(outcome->err);
        if (why.empty()) why = "the summarizer failed with status " + std::to_string(outcome->exitCode);
        return fail(GenerationError{outcome->exitCode == kInputTooLong, why});
    }
    return std::move(outcome->out);
}

std::optional<std::filesystem::path> findSummarizerProgram(const std::filesystem::path& executable) {
    const std::filesystem::path folder = executable.parent_path();
    for (const auto& candidate : {folder.parent_path() / "libexec" / "quillmere" / "quillmere-summarizer",
                                  folder / "quillmere-summarizer", folder / "summarizer" / "quillmere-summarizer"}) {
        // The first executable candidate wins, so the ../libexec copy takes precedence over one
        // beside the executable or in summarizer/.
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

}  // namespace quillmere

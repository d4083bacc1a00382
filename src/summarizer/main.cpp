// quillmere-summarizer: runs a language model on one prompt, in a process of
// its own, so that the model's memory and any crash of the engine stay away
// from the application and its recording.

#include "platform/Utf8Text.h"
#include "summarizer/LlamaEngine.h"
#include "summarizer/ModelCheck.h"
#include "summarizer/SummarizerOptions.h"

#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace {

using quillmere::SummarizerExit;

int exitWith(SummarizerExit code, const std::string& message) {
    std::cerr << "quillmere-summarizer: " << message << '\n';
    return static_cast<int>(code);
}

SummarizerExit exitFor(quillmere::ModelCheckError::Kind kind) {
    switch (kind) {
    case quillmere::ModelCheckError::Kind::missing: return SummarizerExit::modelMissing;
    case quillmere::ModelCheckError::Kind::notGguf: return SummarizerExit::modelUnusable;
    case quillmere::ModelCheckError::Kind::tooLarge: return SummarizerExit::notEnoughMemory;
    }
    return SummarizerExit::modelUnusable;
}

}  // namespace

int main(int argc, char** argv) {
    // The application that started us may die: the model's work is then of no use.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    auto options = quillmere::parseSummarizerOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!options) {
        std::cerr << quillmere::kSummarizerUsage;
        return exitWith(SummarizerExit::usage, options.error());
    }
    const auto available = options->availableMemory ? options->availableMemory : quillmere::availableMemory();
    auto checked = quillmere::checkModelFile(options->model, options->contextTokens, available);
    if (!checked) return exitWith(exitFor(checked.error().kind), checked.error().description);

    std::string input;
    if (options->input) {
        std::ifstream file(*options->input, std::ios::binary);
        if (!file) return exitWith(SummarizerExit::badInput, "cannot read " + options->input->string());
        input.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } else {
        input.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }
    if (!quillmere::isValidUtf8(input)) return exitWith(SummarizerExit::badInput, "the input is not UTF-8 text");

    auto engine = quillmere::LlamaEngine::load(*options);
    if (!engine) return exitWith(engine.error().exit, engine.error().description);
    auto figures = (*engine)->generate(options->system, input, [](std::string_view piece) {
        std::fwrite(piece.data(), 1, piece.size(), stdout);
        std::fflush(stdout);
    });
    if (!figures) return exitWith(figures.error().exit, figures.error().description);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    std::fprintf(stderr,
                 "quillmere-summarizer: loaded in %.2f s; prompt of %d tokens; first token after %.2f s; "
                 "%d tokens at %.1f tokens/s\n",
                 figures->loadSeconds, figures->promptTokens, figures->firstTokenSeconds, figures->generatedTokens,
                 figures->tokensPerSecond);
    return static_cast<int>(SummarizerExit::done);
}

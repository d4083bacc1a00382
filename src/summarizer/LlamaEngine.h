#pragma once

// The language model in the summarizer process: llama.cpp behind a narrow
// interface. Loads a GGUF model, formats a system and a user message with the
// model's own chat template, and generates the answer token by token.

#include "summarizer/SummarizerOptions.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quillmere {

struct EngineError {
    SummarizerExit exit = SummarizerExit::engineFailed;
    std::string description;
};

struct GenerationFigures {
    int promptTokens = 0;
    int generatedTokens = 0;
    double loadSeconds = 0;
    double firstTokenSeconds = 0;  // from the start of the prompt's evaluation
    double tokensPerSecond = 0;    // of the generation after the first token
};

class LlamaEngine {
public:
    ~LlamaEngine();
    LlamaEngine(const LlamaEngine&) = delete;
    LlamaEngine& operator=(const LlamaEngine&) = delete;

    // Loads the model (already checked by checkModelFile) with a context of
    // options.contextTokens, or the model's own when that is smaller.
    static Result<std::unique_ptr<LlamaEngine>, EngineError> load(const SummarizerOptions& options);

    // Generates the answer to `user` under `system`; each piece of text goes
    // to `emit` as it comes. Stops at the model's end of turn or after
    // options.maxTokens tokens.
    Result<GenerationFigures, EngineError> generate(std::string_view system, std::string_view user,
                                                    const std::function<void(std::string_view)>& emit);

private:
    struct State;
    explicit LlamaEngine(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace quillmere

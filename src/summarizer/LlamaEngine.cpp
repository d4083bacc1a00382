#include "summarizer/LlamaEngine.h"

#include <llama.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace quillmere {

namespace {

struct ModelFree {
    void operator()(llama_model* model) const { llama_model_free(model); }
};
struct ContextFree {
    void operator()(llama_context* context) const { llama_free(context); }
};
struct SamplerFree {
    void operator()(llama_sampler* sampler) const { llama_sampler_free(sampler); }
};
using ModelPtr = std::unique_ptr<llama_model, ModelFree>;
using ContextPtr = std::unique_ptr<llama_context, ContextFree>;
using SamplerPtr = std::unique_ptr<llama_sampler, SamplerFree>;

// The engine's own messages go to standard error only when they are errors.
void logErrorsOnly(ggml_log_level level, const char* text, void* /*user*/) {
    if (level == GGML_LOG_LEVEL_ERROR) std::fputs(text, stderr);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The messages in the model's chat template; a model without a template the
// engine knows gets a plain layout.
std::string chatPrompt(const llama_model* model, std::string_view system, std::string_view user) {
    const std::string systemText(system);
    const std::string userText(user);
    std::vector<llama_chat_message> messages;
    if (!systemText.empty()) messages.push_back({"system", systemText.c_str()});
    messages.push_back({"user", userText.c_str()});
    if (const char* tmpl = llama_model_chat_template(model, nullptr)) {
        std::vector<char> buffer(2 * (systemText.size() + userText.size()) + 1024);
        int32_t length = llama_chat_apply_template(tmpl, messages.data(), messages.size(), true, buffer.data(),
                                                   static_cast<int32_t>(buffer.size()));
        if (length > static_cast<int32_t>(buffer.size())) {
            buffer.resize(static_cast<size_t>(length));
            length = llama_chat_apply_template(tmpl, messages.data(), messages.size(), true, buffer.data(),
                                               static_cast<int32_t>(buffer.size()));
        }
        if (length >= 0) return std::string(buffer.data(), static_cast<size_t>(length));
    }
    std::string plain;
    if (!systemText.empty()) plain += systemText + "\n\n";
    plain += "User:\n" + userText + "\n\nAssistant:\n";
    return plain;
}

}  // namespace

struct LlamaEngine::State {
    SummarizerOptions options;
    ModelPtr model;
    ContextPtr context;
    double loadSeconds = 0;
};

LlamaEngine::LlamaEngine(std::unique_ptr<State> state) : state_(std::move(state)) {}
LlamaEngine::~LlamaEngine() = default;

Result<std::unique_ptr<LlamaEngine>, EngineError> LlamaEngine::load(const SummarizerOptions& options) {
    const auto start = std::chrono::steady_clock::now();
    llama_log_set(logErrorsOnly, nullptr);
    llama_backend_init();
    auto state = std::make_unique<State>();
    state->options = options;
    llama_model_params modelParams = llama_model_default_params();
    modelParams.n_gpu_layers = 0;
    state->model.reset(llama_model_load_from_file(options.model.c_str(), modelParams));
    if (!state->model) {
        return fail(EngineError{SummarizerExit::modelUnusable, "the engine could not load " + options.model.string() +
                                                                   " (cut short, or a model it does not know)"});
    }
    llama_context_params contextParams = llama_context_default_params();
    const auto trained = static_cast<uint32_t>(std::max(0, llama_model_n_ctx_train(state->model.get())));
    contextParams.n_ctx = trained > 0 ? std::min(options.contextTokens, trained) : options.contextTokens;
    contextParams.n_batch = contextParams.n_ctx;
    const unsigned threads =
        options.threads > 0 ? options.threads : defaultSummarizerThreads(std::thread::hardware_concurrency());
    contextParams.n_threads = static_cast<int32_t>(threads);
    contextParams.n_threads_batch = static_cast<int32_t>(threads);
    contextParams.no_perf = true;
    state->context.reset(llama_init_from_model(state->model.get(), contextParams));
    if (!state->context) {
        return fail(EngineError{SummarizerExit::notEnoughMemory, "the engine could not set up a context of " +
                                                                     std::to_string(contextParams.n_ctx) + " tokens"});
    }
    state->loadSeconds = secondsSince(start);
    return std::unique_ptr<LlamaEngine>(new LlamaEngine(std::move(state)));
}

Result<GenerationFigures, EngineError> LlamaEngine::generate(std::string_view system, std::string_view user,
                                                             const std::function<void(std::string_view)>& emit) {
    llama_model* model = state_->model.get();
    llama_context* context = state_->context.get();
    const llama_vocab* vocab = llama_model_get_vocab(model);
    GenerationFigures figures;
    figures.loadSeconds = state_->loadSeconds;

    const std::string prompt = chatPrompt(model, system, user);
    const int needed = -llama_tokenize(vocab, prompt.data(), static_cast<int32_t>(prompt.size()), nullptr, 0,
                                       /*add_special=*/true, /*parse_special=*/true);
    std::vector<llama_token> tokens(static_cast<size_t>(std::max(needed, 0)));
    if (llama_tokenize(vocab, prompt.data(), static_cast<int32_t>(prompt.size()), tokens.data(),
                       static_cast<int32_t>(tokens.size()), true, true) < 0) {
        return fail(EngineError{SummarizerExit::engineFailed, "the prompt could not be split into tokens"});
    }
    figures.promptTokens = static_cast<int>(tokens.size());
    const int contextTokens = static_cast<int>(llama_n_ctx(context));
    const int answerTokens = static_cast<int>(state_->options.maxTokens);
    if (figures.promptTokens + answerTokens > contextTokens) {
        return fail(EngineError{SummarizerExit::inputTooLong,
                                "the prompt has " + std::to_string(figures.promptTokens) +
                                    " tokens; the context holds " + std::to_string(contextTokens) + " with " +
                                    std::to_string(answerTokens) + " kept for the answer"});
    }

    llama_sampler_chain_params chainParams = llama_sampler_chain_default_params();
    chainParams.no_perf = true;
    SamplerPtr sampler(llama_sampler_chain_init(chainParams));
    // Greedy, so that one transcript always gives one summary; the penalty
    // keeps a small model from repeating itself.
    llama_sampler_chain_add(sampler.get(),
                            llama_sampler_init_penalties(llama_vocab_n_tokens(vocab), 64, 1.15F, 0.0F, 0.0F));
    llama_sampler_chain_add(sampler.get(), llama_sampler_init_greedy());

    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point firstToken;
    llama_batch batch = llama_batch_get_one(tokens.data(), static_cast<int32_t>(tokens.size()));
    llama_token next = 0;
    std::vector<char> piece(256);
    while (figures.generatedTokens < answerTokens) {
        if (llama_decode(context, batch) != 0) {
            return fail(EngineError{SummarizerExit::engineFailed, "the engine failed while generating"});
        }
        next = llama_sampler_sample(sampler.get(), context, -1);
        if (figures.generatedTokens == 0) {
            firstToken = std::chrono::steady_clock::now();
            figures.firstTokenSeconds = secondsSince(start);
        }
        if (llama_vocab_is_eog(vocab, next)) break;
        ++figures.generatedTokens;
        int32_t length = llama_token_to_piece(vocab, next, piece.data(), static_cast<int32_t>(piece.size()), 0,
                                              /*special=*/false);
        if (length < 0) {
            piece.resize(static_cast<size_t>(-length));
            length = llama_token_to_piece(vocab, next, piece.data(), static_cast<int32_t>(piece.size()), 0, false);
        }
        if (length > 0) emit(std::string_view(piece.data(), static_cast<size_t>(length)));
        batch = llama_batch_get_one(&next, 1);
    }
    if (figures.generatedTokens > 1) {
        figures.tokensPerSecond = (figures.generatedTokens - 1) / std::max(1e-9, secondsSince(firstToken));
    }
    return figures;
}

}  // namespace quillmere

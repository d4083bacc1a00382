// Speed and memory of the speech engine adapter on the real tiny.en model
// (scripts/prepare-test-models.sh prepares it) with 10 s and 30 s of speech:
// the service's transcribe next to a direct whisper_full call with the same
// parameters, per mode. Further families measure what the final pass needs
// to keep up with live audio: thread count, flash attention, quantized
// weights, and the encoder/decoder cost at the small and medium model sizes
// (random weights of the real dimensions; compute cost does not depend on the
// weights' values). Run a Release build without sanitizers; the peak
// resident size is for the whole process, so filter to one benchmark for it.

#include "../InstantSpeech.h"
#include "../SpokenSentences.h"
#include "speech/TranscriptText.h"
#include "speech/TranscriptionService.h"
#include "speech/WhisperEngine.h"

#include "TinyWhisperModel.h"
#include "platform/Log.h"
#include "platform/PlainMainLoop.h"
#include "speech/SpeechTestData.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <span>

namespace quillmere {
namespace {

double peakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

const std::vector<float>* speech(int seconds) {
    static std::map<int, std::vector<float>> cache;
    auto it = cache.find(seconds);
    if (it == cache.end()) {
        auto samples = testing::readWav16kMono(testing::testModelsDirectory() / "speech" /
                                               ("speech-" + std::to_string(seconds) + "s.wav"));
        it = cache.emplace(seconds, std::move(samples)).first;
    }
    return it->second.empty() ? nullptr : &it->second;
}

// Loads a model file as it is, without a download.
class LocalModelLoader final : public SpeechEngineLoader {
public:
    explicit LocalModelLoader(std::filesystem::path model, WhisperEngine::Options options)
        : model_(std::move(model)), options_(options) {}
    Result<std::filesystem::path, ModelDownloadError> download(const std::string&, const Progress&,
                                                               const std::atomic<bool>&) override {
        return model_;
    }
    Result<std::shared_ptr<SpeechEngine>, TranscriptionError> createEngine(const std::filesystem::path& path) override {
        auto engine = WhisperEngine::create(path, options_);
        if (!engine) return fail(std::move(engine).error());
        return std::shared_ptr<SpeechEngine>(std::move(*engine));
    }

private:
    std::filesystem::path model_;
    WhisperEngine::Options options_;
};

void setRealTimeFactor(benchmark::State& state, double audioSeconds) {
    state.counters["rtf"] =
        benchmark::Counter(audioSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["peak_rss_MiB"] = peakResidentMiB();
}

// Arguments: seconds of speech, mode (0 preview, 1 final).
void BM_ServiceTranscribe(benchmark::State& state) {
    const auto model = testing::realTinyModel();
    const auto* samples = speech(static_cast<int>(state.range(0)));
    if (!model || samples == nullptr) return state.SkipWithError("test model not prepared");
    const auto mode = state.range(1) == 0 ? TranscriptionMode::preview : TranscriptionMode::final;

    ScopedLogCapture quiet;
    PlainMainLoop loop;
    TranscriptionService service(loop, std::make_shared<LocalModelLoader>(*model, WhisperEngine::Options{}));
    bool loaded = false;
    service.loadModels("tiny", "tiny", nullptr, [&](auto result) {
        loaded = result.ok();
        loop.quit();
    });
    loop.run();
    if (!loaded) return state.SkipWithError("model did not load");

    std::string text;
    for (auto _ : state) {
        service.transcribe(*samples, mode, [&](auto result) {
            text = result.ok() ? result.value().text() : "";
            loop.quit();
        });
        loop.run();
    }
    benchmark::DoNotOptimize(text);
    setRealTimeFactor(state, static_cast<double>(samples->size()) / 16000.0);
}
BENCHMARK(BM_ServiceTranscribe)
    ->ArgsProduct({{10, 30}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The same work as BM_ServiceTranscribe straight on whisper.cpp.
void BM_DirectWhisperFull(benchmark::State& state) {
    const auto model = testing::realTinyModel();
    const auto* samples = speech(static_cast<int>(state.range(0)));
    if (!model || samples == nullptr) return state.SkipWithError("test model not prepared");
    const auto mode = state.range(1) == 0 ? TranscriptionMode::preview : TranscriptionMode::final;

    installWhisperLogging();
    ScopedLogCapture quiet;
    whisper_context_params contextParams = whisper_context_default_params();
    contextParams.use_gpu = false;
    whisper_context* context = whisper_init_from_file_with_params(model->c_str(), contextParams);
    const DecodingOptions options = decodingOptions(mode);
    const whisper_full_params params = makeWhisperParams(options);
    for (auto _ : state) {
        whisper_full(context, params, samples->data(), static_cast<int>(samples->size()));
        benchmark::DoNotOptimize(whisper_full_n_segments(context));
    }
    whisper_free(context);
    setRealTimeFactor(state, static_cast<double>(samples->size()) / 16000.0);
}
BENCHMARK(BM_DirectWhisperFull)
    ->ArgsProduct({{10, 30}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// Everything the service adds around the recognizer: the sample copy, the
// hop to its transcription thread and back to the main loop, and the text
// clean-up, measured with an engine that returns at once. Compared with the
// direct whisper_full time this is the service's overhead, free of the noise
// of a shared machine.
class InstantEngine final : public SpeechEngine {
public:
    Result<std::vector<RecognizedSegment>, TranscriptionError> transcribe(std::span<const float>,
                                                                          const DecodingOptions&,
                                                                          const std::atomic<bool>&) override {
        return std::vector<RecognizedSegment>{" The quick brown fox jumped over the lazy dog.",
                                              " Please send the meeting notes to everyone on the team before Friday.",
                                              " [BLANK_AUDIO]"};
    }
};

using InstantLoader = bench::InstantLoader<InstantEngine>;

void BM_ServiceOwnWork(benchmark::State& state) {
    const std::vector<float> samples(static_cast<size_t>(state.range(0)) * 16000, 0.1f);
    ScopedLogCapture quiet;
    PlainMainLoop loop;
    TranscriptionService service(loop, std::make_shared<InstantLoader>());
    service.loadModels("tiny", "tiny", nullptr, [&](auto) { loop.quit(); });
    loop.run();
    std::string text;
    for (auto _ : state) {
        service.transcribe(samples, TranscriptionMode::final, [&](auto result) {
            text = result.value().text();
            loop.quit();
        });
        loop.run();
    }
    benchmark::DoNotOptimize(text);
}
BENCHMARK(BM_ServiceOwnWork)->Arg(10)->Arg(30)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The service and the direct call alternating in one loop, so that a machine
// whose load changes during the run affects both alike. Reports each side's
// mean wall time and the service's overhead in percent.
void BM_ServiceOverheadPaired(benchmark::State& state) {
    const auto model = testing::realTinyModel();
    const auto* samples = speech(static_cast<int>(state.range(0)));
    if (!model || samples == nullptr) return state.SkipWithError("test model not prepared");
    const auto mode = state.range(1) == 0 ? TranscriptionMode::preview : TranscriptionMode::final;

    ScopedLogCapture quiet;
    PlainMainLoop loop;
    TranscriptionService service(loop, std::make_shared<LocalModelLoader>(*model, WhisperEngine::Options{}));
    service.loadModels("tiny", "tiny", nullptr, [&](auto) { loop.quit(); });
    loop.run();
    whisper_context_params contextParams = whisper_context_default_params();
    contextParams.use_gpu = false;
    whisper_context* context = whisper_init_from_file_with_params(model->c_str(), contextParams);
    const whisper_full_params params = makeWhisperParams(decodingOptions(mode));

    using Clock = std::chrono::steady_clock;
    Clock::duration serviceTime{};
    Clock::duration directTime{};
    for (auto _ : state) {
        const auto start = Clock::now();
        service.transcribe(*samples, mode, [&](auto) { loop.quit(); });
        loop.run();
        const auto middle = Clock::now();
        whisper_full(context, params, samples->data(), static_cast<int>(samples->size()));
        std::vector<RecognizedSegment> texts;
        for (int i = 0; i < whisper_full_n_segments(context); ++i)
            texts.emplace_back(whisper_full_get_segment_text(context, i));
        benchmark::DoNotOptimize(transcriptFromResults(texts));
        const auto end = Clock::now();
        serviceTime += middle - start;
        directTime += end - middle;
    }
    whisper_free(context);
    const double serviceMs =
        std::chrono::duration<double, std::milli>(serviceTime).count() / static_cast<double>(state.iterations());
    const double directMs =
        std::chrono::duration<double, std::milli>(directTime).count() / static_cast<double>(state.iterations());
    state.counters["service_ms"] = serviceMs;
    state.counters["direct_ms"] = directMs;
    state.counters["overhead_pct"] = (serviceMs / directMs - 1.0) * 100.0;
}
BENCHMARK(BM_ServiceOverheadPaired)
    ->ArgsProduct({{10, 30}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(6);

// The final pass over 30 s of speech. Arguments: threads, flash attention,
// weights (0 float16; 1 q8_0, 2 q5_0 when ggml-tiny.en-q8_0.bin and
// ggml-tiny.en-q5_0.bin were made with whisper.cpp's quantizer next to the model).
void BM_FinalPassOptions(benchmark::State& state) {
    const auto* samples = speech(30);
    const char* files[] = {"ggml-tiny.en.bin", "ggml-tiny.en-q8_0.bin", "ggml-tiny.en-q5_0.bin"};
    const auto model = testing::testModelsDirectory() / files[state.range(2)];
    if (!std::filesystem::exists(model) || samples == nullptr) return state.SkipWithError("model not prepared");

    ScopedLogCapture quiet;
    WhisperEngine::Options engineOptions;
    engineOptions.flashAttention = state.range(1) != 0;
    auto engine = WhisperEngine::create(model, engineOptions);
    if (!engine) return state.SkipWithError("model did not load");
    DecodingOptions options = decodingOptions(TranscriptionMode::final);
    options.threadCount = static_cast<int>(state.range(0));
    const std::atomic<bool> noAbort{false};
    size_t words = 0;
    for (auto _ : state) {
        auto texts = (*engine)->transcribe(*samples, options, noAbort);
        words = texts.ok() ? testing::normalisedWords(transcriptFromResults(*texts)).size() : 0;
    }
    state.counters["words"] = static_cast<double>(words);
    setRealTimeFactor(state, 30.0);
}
BENCHMARK(BM_FinalPassOptions)
    ->ArgsProduct({{1, 2}, {0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(2);

// Encoder over one 30 s window plus 100 decoder steps (about what 30 s of
// speech needs), at real model dimensions with random weights. Arguments:
// size (0 tiny, 1 base, 2 small, 3 medium), threads, flash attention.
void BM_ModelSizeWindowCost(benchmark::State& state) {
    struct Size {
        int state, heads, layers;
    };
    static const Size sizes[] = {{384, 6, 4}, {512, 8, 6}, {768, 12, 12}, {1024, 16, 24}};
    const Size size = sizes[state.range(0)];
    static std::map<int64_t, std::filesystem::path> files;
    auto& file = files[state.range(0)];
    if (file.empty()) {
        testing::TinyWhisperModelOptions options;
        options.state = size.state;
        options.heads = size.heads;
        options.audioLayers = size.layers;
        options.textLayers = size.layers;
        options.textContext = 448;
        options.weightScale = 0.02f;
        file = std::filesystem::temp_directory_path() / ("quillmere-bench-" + std::to_string(state.range(0)) + ".bin");
        testing::writeTinyWhisperModel(file, options);
    }
    ScopedLogCapture quiet;
    installWhisperLogging();
    whisper_context_params contextParams = whisper_context_default_params();
    contextParams.use_gpu = false;
    contextParams.flash_attn = state.range(2) != 0;
    whisper_context* context = whisper_init_from_file_with_params(file.c_str(), contextParams);
    if (context == nullptr) return state.SkipWithError("model did not load");
    const int threads = static_cast<int>(state.range(1));
    const std::vector<float> audio(16000 * 30, 0.01f);
    std::vector<whisper_token> prompt = {whisper_token_sot(context)};
    for (auto _ : state) {
        whisper_pcm_to_mel(context, audio.data(), static_cast<int>(audio.size()), threads);
        whisper_encode(context, 0, threads);
        whisper_decode(context, prompt.data(), 1, 0, threads);
        for (int step = 1; step <= 100; ++step) {
            const whisper_token token = 1000 + step;
            whisper_decode(context, &token, 1, step, threads);
        }
    }
    whisper_free(context);
    setRealTimeFactor(state, 30.0);
}
BENCHMARK(BM_ModelSizeWindowCost)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(1);

double processCpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// An intermediate preview's pass as the chunk loop runs it: whole sentences
// filling about `seconds` of audio (the pending audio of a preview grows from
// 1.2 s to 30 s between chunks), at eight places of the ten minutes.
// Arguments: seconds, encoder window (0 the whole 30 s, 1 fitted to the
// audio), threads. Reports the word error rate over the eight windows and
// the process CPU time per pass (the time column), so the cost of a preview
// and what it shows can be weighed.
void BM_PreviewWindow(benchmark::State& state) {
    const auto model = testing::realTinyModel();
    const auto* sentences = bench::spokenSentences(QUILLMERE_BENCH_SPEECH_DIR);
    if (!model || sentences == nullptr) return state.SkipWithError("model or bench speech not prepared");
    const double seconds = static_cast<double>(state.range(0));
    ScopedLogCapture quiet;
    auto engine = WhisperEngine::create(*model);
    if (!engine) return state.SkipWithError("model did not load");
    DecodingOptions options = decodingOptions(TranscriptionMode::preview);
    options.fitEncoderToAudio = state.range(1) != 0;
    options.threadCount = static_cast<int>(state.range(2));

    struct Window {
        std::span<const float> samples;
        std::string text;
    };
    std::vector<Window> windows;
    const size_t count = sentences->spans.size();
    for (size_t place = 0; place < 8; ++place) {
        size_t first = place * count / 8;
        size_t last = first;
        std::string text;
        while (last < count &&
               (last == first ||
                static_cast<double>(sentences->spans[last].second - sentences->spans[first].first) / 16'000.0 <=
                    seconds)) {
            text += sentences->texts[last] + " ";
            ++last;
        }
        const size_t from = sentences->spans[first].first;
        const size_t to = std::min(sentences->samples.size(), sentences->spans[last - 1].second + 1'600);
        windows.push_back({std::span<const float>(sentences->samples).subspan(from, to - from), text});
    }
    const std::atomic<bool> noAbort{false};
    testing::WordErrors errors;
    double audioSeconds = 0.0;
    double cpuSeconds = 0.0;
    for (auto _ : state) {
        errors = {};
        audioSeconds = 0.0;
        const double cpuBefore = processCpuSeconds();
        for (const auto& window : windows) {
            auto texts = (*engine)->transcribe(window.samples, options, noAbort);
            const auto counted =
                testing::wordErrors(window.text, texts.ok() ? transcriptFromResults(*texts) : std::string());
            errors.errors += counted.errors;
            errors.referenceWords += counted.referenceWords;
            audioSeconds += static_cast<double>(window.samples.size()) / 16'000.0;
        }
        cpuSeconds = processCpuSeconds() - cpuBefore;
    }
    state.counters["cpu_s_per_pass"] = cpuSeconds / static_cast<double>(windows.size());
    state.counters["wer_pct"] = 100.0 * errors.rate();
    state.counters["audio_s_per_pass"] = audioSeconds / static_cast<double>(windows.size());
    state.counters["passes"] =
        benchmark::Counter(static_cast<double>(windows.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PreviewWindow)
    ->ArgsProduct({{3, 6, 12, 28}, {0, 1}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Iterations(1);

// The two model sizes on the same English speech: tiny.en and the
// multilingual base (scripts/prepare-test-models.sh prepares both), one
// engine alone in the process each. Argument: 0 tiny.en, 1 base. Reports the
// word error rate on whisper.cpp's real speech sample (jfk.wav) and on the
// generated 30 s stretch, the real-time factor of the final pass over the
// 30 s, and the process's peak resident size.
void BM_ModelSizeOnEnglish(benchmark::State& state) {
    const auto model = state.range(0) == 0 ? testing::realTinyModel() : testing::realBaseModel();
    const auto* samples = speech(30);
    const auto jfk = testing::readWav16kMono(testing::testModelsDirectory() / "real-speech" / "jfk.wav");
    if (!model || samples == nullptr || jfk.empty()) return state.SkipWithError("test models not prepared");
    std::ifstream jfkText(testing::testModelsDirectory() / "real-speech" / "jfk.txt");
    const std::string jfkReference((std::istreambuf_iterator<char>(jfkText)), std::istreambuf_iterator<char>());
    std::string reference;
    for (const auto& sentence : testing::speechSamples()) reference += sentence.text + " ";

    ScopedLogCapture quiet;
    auto engine = WhisperEngine::create(*model);
    if (!engine) return state.SkipWithError("model did not load");
    const DecodingOptions options = decodingOptions(TranscriptionMode::final);
    const std::atomic<bool> noAbort{false};
    std::string text;
    for (auto _ : state) {
        auto texts = (*engine)->transcribe(*samples, options, noAbort);
        text = texts.ok() ? transcriptFromResults(*texts) : "";
    }
    auto jfkTexts = (*engine)->transcribe(jfk, options, noAbort);
    const std::string jfkHeard = jfkTexts.ok() ? transcriptFromResults(*jfkTexts) : "";
    // The 30 s stretch is the sentences read twice and cut: its reference is
    // the sentences twice, and the words past the cut count as deletions,
    // alike for both models.
    state.counters["wer_jfk_pct"] = testing::wordErrors(jfkReference, jfkHeard).rate() * 100.0;
    state.counters["wer_30s_pct"] = testing::wordErrors(reference + reference, text).rate() * 100.0;
    setRealTimeFactor(state, 30.0);
}
BENCHMARK(BM_ModelSizeOnEnglish)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Letters and digits of UTF-8 text as code points, ASCII lower-cased: what a
// character error rate compares (Japanese has no spaces between words).
std::vector<char32_t> letterSequence(const std::string& text) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t point = length == 1 ? c : c & (0xFF >> (length + 1));
        for (size_t k = 1; k < length && i + k < text.size(); ++k)
            point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += length;
        if (point < 0x80) {
            if (std::isalnum(static_cast<int>(point)))
                out.push_back(static_cast<char32_t>(std::tolower(static_cast<int>(point))));
        } else if (point != 0x3002 && point != 0x3001 && point != 0xFF0C && point != 0x00A0) {
            out.push_back(point);  // letters of other scripts; their punctuation is left out above
        }
    }
    return out;
}

double characterErrorRate(const std::string& reference, const std::string& hypothesis) {
    const auto r = letterSequence(reference);
    const auto h = letterSequence(hypothesis);
    std::vector<size_t> previous(h.size() + 1);
    std::vector<size_t> current(h.size() + 1);
    for (size_t j = 0; j <= h.size(); ++j) previous[j] = j;
    for (size_t i = 1; i <= r.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= h.size(); ++j)
            current[j] =
                std::min({previous[j - 1] + (r[i - 1] == h[j - 1] ? 0 : 1), previous[j] + 1, current[j - 1] + 1});
        std::swap(previous, current);
    }
    return r.empty() ? 0.0 : static_cast<double>(previous[h.size()]) / static_cast<double>(r.size());
}

// Language detection on the generated sentences of every language with
// base: how often the detected language is the one spoken, and what it costs
// (a final pass with "auto" next to one with the language given). Reports
// per language the word error rate (Latin scripts) or character error rate
// (all) of the pass in the given language.
void BM_LanguageDetection(benchmark::State& state) {
    const auto model = testing::realBaseModel();
    const auto samples = testing::languageSamples();
    if (!model || samples.empty()) return state.SkipWithError("multilingual test model not prepared");
    ScopedLogCapture quiet;
    auto engine = WhisperEngine::create(*model);
    if (!engine) return state.SkipWithError("model did not load");
    const std::atomic<bool> noAbort{false};
    using Clock = std::chrono::steady_clock;
    Clock::duration detecting{};
    Clock::duration given{};
    int correct = 0;
    int total = 0;
    std::map<std::string, std::pair<std::string, std::string>> byLanguage;  // reference, heard
    for (auto _ : state) {
        for (const auto& sample : samples) {
            const std::string code = sample.name.substr(0, sample.name.find('-'));
            DecodingOptions options = decodingOptions(TranscriptionMode::final);
            options.language = "auto";
            const auto start = Clock::now();
            auto detected = (*engine)->transcribe(sample.samples, options, noAbort);
            const auto middle = Clock::now();
            options.language = code;
            auto fixed = (*engine)->transcribe(sample.samples, options, noAbort);
            const auto end = Clock::now();
            detecting += middle - start;
            given += end - middle;
            ++total;
            if (detected.ok() && !detected->empty() && detected->front().language == code) ++correct;
            auto& [reference, heard] = byLanguage[code];
            reference += sample.text + " ";
            heard += (fixed.ok() ? transcriptFromResults(*fixed) : std::string()) + " ";
        }
    }
    state.counters["detected_pct"] = 100.0 * correct / std::max(1, total);
    state.counters["auto_ms"] = std::chrono::duration<double, std::milli>(detecting).count() / std::max(1, total);
    state.counters["given_ms"] = std::chrono::duration<double, std::milli>(given).count() / std::max(1, total);
    for (const auto& [code, texts] : byLanguage) {
        state.counters["cer_" + code + "_pct"] = characterErrorRate(texts.first, texts.second) * 100.0;
        if (code != "ja" && code != "ru")
            state.counters["wer_" + code + "_pct"] = testing::wordErrors(texts.first, texts.second).rate() * 100.0;
    }
    state.counters["peak_rss_MiB"] = peakResidentMiB();
}
BENCHMARK(BM_LanguageDetection)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace quillmere

BENCHMARK_MAIN();

// The chunk loop and `quillmere transcribe`:
//   BM_ChunkLoopOverhead      CPU time of the loop itself per hour of audio,
//                             with an engine that answers at once
//   BM_TranscribeTenMinutes   the real tiny.en model on ten minutes of speech,
//                             as converted and quantized (q8_0, q5_1)
//   BM_WhisperCliTenMinutes   whisper.cpp's own command-line transcriber on the
//                             same file, model and thread count
//                             (QUILLMERE_WHISPER_CLI names its binary)
//   BM_ThreeHourFileMemory    resident memory while a three-hour file goes through
// The speech files come from scripts/prepare-benchmark-speech.sh, the model from
// scripts/prepare-test-models.sh; benchmarks that lack them are skipped.

#include "../InstantSpeech.h"
#include "platform/Log.h"
#include "platform/MemoryDiagnostics.h"
#include "platform/VirtualMainLoop.h"
#include "postprocessing/PostProcessingPipeline.h"
#include "speech/TranscriptionService.h"
#include "speech/WhisperEngine.h"
#include "transcription/ChunkedTranscriptionService.h"
#include "transcription/FileTranscriber.h"

#include "speech/SpeechTestData.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <thread>

extern char** environ;

namespace quillmere {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kBenchSpeech = QUILLMERE_BENCH_SPEECH_DIR;

void runNow(std::function<void()> job) { job(); }

using bench::InstantEngine;
using InstantLoader = bench::InstantLoader<>;

class WhisperLoader final : public SpeechEngineLoader {
public:
    Result<std::filesystem::path, ModelDownloadError> download(const std::string& name, const Progress&,
                                                               const std::atomic<bool>&) override {
        return std::filesystem::path(name);
    }
    Result<std::shared_ptr<SpeechEngine>, TranscriptionError> createEngine(
        const std::filesystem::path& model) override {
        auto engine = WhisperEngine::create(model);
        if (!engine) return fail(std::move(engine).error());
        return std::shared_ptr<SpeechEngine>(std::move(*engine));
    }
};

// An hour of speech-level audio through the live loop in virtual time; the
// engine costs nothing, so what remains is polling, copying, mixing, levels,
// deduplication, cleaning and draining. First argument 1: live previews on.
// Second argument 1: the engine gives word times, so every pass also measures
// both channels in 10 ms frames, attributes each word and finds the seam by
// time; the difference to 0 is what attribution and alignment cost.
void BM_ChunkLoopOverhead(benchmark::State& state) {
    const bool previews = state.range(0) != 0;
    const bool timed = state.range(1) != 0;
    std::vector<float> block(4000);
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = 0.05f * std::sin(2.0f * std::numbers::pi_v<float> * 220.0f * static_cast<float>(i) / 16000.0f);
    }
    std::int64_t segments = 0;
    for (auto _ : state) {
        VirtualMainLoop loop;
        ThreadSafeAudioBuffer mic;
        ThreadSafeAudioBuffer system;
        std::shared_ptr<SpeechEngineLoader> loader;
        if (timed) {
            loader = std::make_shared<bench::InstantLoader<bench::TimedInstantEngine>>();
        } else {
            loader = std::make_shared<InstantLoader>();
        }
        TranscriptionService transcription(loop, loader, runNow, runNow);
        transcription.loadModels("tiny", "tiny", {}, {});
        loop.runPending();
        ChunkedTranscriptionService service(loop, mic, system, AudioMixingService{}, transcription,
                                            std::make_shared<PostProcessingPipeline>(), nullptr, runNow,
                                            ChunkedTranscriptionOptions{previews});
        service.onSegmentTranscribed = [&](const TranscriptSegment&) { ++segments; };
        service.startLoop();
        for (int tick = 0; tick < 4 * 3600; ++tick) {
            mic.append(block);
            system.append(block);
            loop.advance(250ms);
        }
        service.stopLoop();
        bool done = false;
        service.processTail([&] { done = true; });
        loop.runUntilIdle();
        benchmark::DoNotOptimize(done);
    }
    state.counters["audio_hours"] = benchmark::Counter(static_cast<double>(state.iterations()));
    state.counters["segments_per_hour"] = static_cast<double>(segments) / static_cast<double>(state.iterations());
    state.SetLabel(std::string(previews ? "live, with previews" : "file, final passes only") +
                   (timed ? ", word times" : ", text only") + " (CPU time per hour of audio)");
}
BENCHMARK(BM_ChunkLoopOverhead)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(3);

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int threadCount() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// User and system time of this process (or of its waited-for children), in
// seconds: on a shared machine a steadier measure than the wall clock.
double cpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Arg 0: tiny.en as converted (float16 weights); 1 and 2: the same model
// quantized to q8_0 and q5_1 by whisper.cpp's tool
// (scripts/prepare-quantized-models.sh).
void BM_TranscribeTenMinutes(benchmark::State& state) {
    std::optional<std::filesystem::path> model = testing::realTinyModel();
    if (state.range(0) != 0) {
        const char* type = state.range(0) == 1 ? "q8_0" : "q5_1";
        model = testing::testModelsDirectory().parent_path() / "test-models-quantized" /
                (std::string("ggml-tiny.en-") + type + ".bin");
        if (!std::filesystem::exists(*model)) model.reset();
        state.SetLabel(type);
    } else {
        state.SetLabel("f16");
    }
    const auto wav = kBenchSpeech / "speech-10min.wav";
    if (!model || !std::filesystem::exists(wav)) {
        state.SkipWithError(
            "needs scripts/prepare-test-models.sh (and prepare-quantized-models.sh) and "
            "scripts/prepare-benchmark-speech.sh");
        return;
    }
    FileTranscriber transcriber(std::make_shared<WhisperLoader>(), std::make_shared<PostProcessingPipeline>());
    const auto loadStarted = std::chrono::steady_clock::now();
    if (!transcriber.loadModel(model->string())) {
        state.SkipWithError("the model did not load");
        return;
    }
    state.counters["load_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStarted).count();
    const std::string reference = readText(kBenchSpeech / "speech-10min.txt");
    double wer = 0.0;
    double seconds = 0.0;
    for (auto _ : state) {
        auto source = AudioFileDecoder::open(wav);
        const auto started = std::chrono::steady_clock::now();
        const double cpuBefore = cpuSeconds(RUSAGE_SELF);
        auto result = transcriber.transcribe(**source, nullptr);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.counters["cpu_s"] = cpuSeconds(RUSAGE_SELF) - cpuBefore;
        std::string text;
        for (const auto& segment : result->segments) text += segment.text + " ";
        wer = testing::wordErrors(reference, text).rate();
        state.counters["audio_s"] = result->durationSeconds;
        state.counters["chunks"] = static_cast<double>(result->chunkSegments.size());
    }
    state.counters["wer_percent"] = wer * 100.0;
    state.counters["threads"] = threadCount();
    state.counters["wall_s"] = seconds;
}
BENCHMARK(BM_TranscribeTenMinutes)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// Runs `arguments` without a shell and returns what it wrote on standard output.
std::optional<std::string> runProgram(const std::vector<std::string>& arguments) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    std::string output;
    if (spawned == 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeEnds[0]);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

// Arg 1: beam search of 5, whisper-cli's default; arg 0: greedy decoding with
// five candidates at fallback temperatures, as our final pass decodes; arg 2:
// that, and each window decoded without the previous text as its prompt, as
// each of our chunks is.
void BM_WhisperCliTenMinutes(benchmark::State& state) {
    const char* cli = std::getenv("QUILLMERE_WHISPER_CLI");
    const auto model = testing::realTinyModel();
    const auto wav = kBenchSpeech / "speech-10min.wav";
    if (cli == nullptr || !model || !std::filesystem::exists(wav)) {
        state.SkipWithError("needs QUILLMERE_WHISPER_CLI, the test model and the benchmark speech");
        return;
    }
    const bool beamSearch = state.range(0) == 1;
    const bool noContext = state.range(0) == 2;
    const std::string reference = readText(kBenchSpeech / "speech-10min.txt");
    double wer = 0.0;
    for (auto _ : state) {
        std::vector<std::string> arguments{
            cli,  "-m", model->string(), "-f", wav.string(), "-t", std::to_string(threadCount()),
            "-l", "en", "-nt",           "-np"};
        if (!beamSearch) arguments.insert(arguments.end(), {"-bs", "1"});
        if (noContext) arguments.insert(arguments.end(), {"-mc", "0"});
        const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
        auto output = runProgram(arguments);
        state.counters["cpu_s"] = cpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
        if (!output) {
            state.SkipWithError("whisper-cli failed");
            return;
        }
        wer = testing::wordErrors(reference, *output).rate();
    }
    state.counters["wer_percent"] = wer * 100.0;
    state.counters["threads"] = threadCount();
    state.SetLabel(beamSearch  ? "beam search 5 (its default)"
                   : noContext ? "greedy, best of 5, no previous text (as ours)"
                               : "greedy, best of 5");
}
BENCHMARK(BM_WhisperCliTenMinutes)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// Resident memory sampled at every tick while a three-hour file goes
// through; flat means the peak is reached early and never grows. Arg 0: the
// instant engine (the loop, buffers and file reading alone); arg 1: the real model.
void BM_ThreeHourFileMemory(benchmark::State& state) {
    const auto wav = kBenchSpeech / "speech-3h.wav";
    const bool real = state.range(0) != 0;
    const auto model = testing::realTinyModel();
    if (!std::filesystem::exists(wav) || (real && !model)) {
        state.SkipWithError("needs scripts/prepare-benchmark-speech.sh (and the test model)");
        return;
    }
    std::shared_ptr<SpeechEngineLoader> loader;
    if (real) {
        loader = std::make_shared<WhisperLoader>();
    } else {
        loader = std::make_shared<InstantLoader>();
    }
    FileTranscriber transcriber(loader, std::make_shared<PostProcessingPipeline>());
    if (!transcriber.loadModel(real ? model->string() : "instant")) {
        state.SkipWithError("the model did not load");
        return;
    }
    long atTenMinutes = 0;
    long atOneHour = 0;
    long peak = 0;
    for (auto _ : state) {
        auto source = AudioFileDecoder::open(wav);
        auto result = transcriber.transcribe(**source, nullptr, [&](const FileTranscriptionProgress& progress) {
            if (static_cast<long>(progress.audioSeconds * 4) % 40 != 0) return;  // every 10 s of audio
            const long rss = residentMemoryMebibytes();
            peak = std::max(peak, rss);
            if (atTenMinutes == 0 && progress.audioSeconds >= 600) atTenMinutes = rss;
            if (atOneHour == 0 && progress.audioSeconds >= 3600) atOneHour = rss;
        });
        state.counters["audio_h"] = result->durationSeconds / 3600.0;
        state.counters["rss_mb_end"] = static_cast<double>(residentMemoryMebibytes());
    }
    state.counters["rss_mb_at_10min"] = static_cast<double>(atTenMinutes);
    state.counters["rss_mb_at_1h"] = static_cast<double>(atOneHour);
    state.counters["rss_mb_peak"] = static_cast<double>(peak);
    state.SetLabel(real ? "real tiny.en model" : "instant engine");
}
BENCHMARK(BM_ThreeHourFileMemory)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace quillmere

// The log would measure the terminal, not the loop.
int main(int argc, char** argv) {
    struct Discard final : quillmere::LogSink {
        void write(const quillmere::LogRecord&) override {}
    };
    quillmere::installLogSink(std::make_shared<Discard>());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

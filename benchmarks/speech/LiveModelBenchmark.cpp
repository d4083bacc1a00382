// A chosen model too slow for this computer, recorded live: how far the live
// text falls behind over the recording, and how long after the stop the
// final text is there, when the chosen model transcribes live (before) and
// when the fastest model does and the chosen one writes the final text
// afterwards (after).
//
//   quillmere_live_model_benchmark CHOSEN.bin FAST.bin [minutes] [--cpu-clock]
//
// The recording is the ten minutes of real speech that
// scripts/prepare-benchmark-speech.sh makes (cut to `minutes`). The live
// chunk loop is replayed in recording time: the first chunk is complete
// 10 s in, each next one 25 s later (30 s chunks overlapping by 5 s), and a
// chunk starts once its audio is complete and the one before is done, so a
// pass's cost is measured for real and the clock is simulated around it.
// Passes use the threads a recording gives them on this machine; pin the
// process to one core (taskset -c 0) to make a model too slow.
//
// With --cpu-clock a pass costs the processor time it took instead of the
// wall time: pinned to one core, that is what the pass takes on a computer
// with one core to itself, so a machine busy with other work does not make
// the model look slower than it is.

#include "platform/Log.h"
#include "speech/ModelSpeed.h"
#include "speech/SpeechTestData.h"
#include "speech/SpeedProbe.h"
#include "speech/TranscriptionService.h"
#include "speech/WhisperEngine.h"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace quillmere {
namespace {

constexpr double kRate = 16'000.0;

unsigned usableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

bool useCpuClock = false;

// The process's processor time (all its threads), in seconds.
double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

DecodingOptions finalPass(int threads) {
    auto options = decodingOptions(TranscriptionMode::final);
    options.threadCount = threads;
    return options;
}

double timedPass(SpeechEngine& engine, std::span<const float> audio, const DecodingOptions& options) {
    static const std::atomic<bool> never{false};
    const auto started = std::chrono::steady_clock::now();
    const double cpuStarted = processCpuSeconds();
    auto result = engine.transcribe(audio, options, never);
    if (!result) std::fprintf(stderr, "pass failed: %s\n", result.error().description().c_str());
    if (useCpuClock) return processCpuSeconds() - cpuStarted;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

struct LiveRun {
    double backlogAtStop = 0.0;  // seconds of recorded audio without final text when the recording stops
    double worstBacklog = 0.0;
    double stopToFinalText = 0.0;  // seconds from the stop until every word has its final text
    std::vector<std::pair<double, double>> backlogByMinute;  // (recording minute, backlog seconds)
};

// Replays the live chunk loop over `audio` with `engine`.
LiveRun replayLive(SpeechEngine& engine, const std::vector<float>& audio, int threads) {
    LiveRun run;
    const double length = static_cast<double>(audio.size()) / kRate;
    double clock = 0.0;  // recording time
    double start = 0.0;  // the next chunk's start
    double chunkSeconds = 10.0;
    int nextMinute = 1;
    double reachedByStop = 0.0;  // how far the final text reached when the recording stopped
    while (start + chunkSeconds <= length) {
        const double complete = start + chunkSeconds;
        clock = std::max(clock, complete);
        const auto from = static_cast<size_t>(start * kRate);
        const auto to = static_cast<size_t>(complete * kRate);
        clock += timedPass(engine, std::span(audio).subspan(from, to - from), finalPass(threads));
        // Final text now reaches `complete` less the overlap a later chunk reads again.
        const double through = complete - 5.0;
        if (clock <= length) reachedByStop = through;
        while (nextMinute * 60.0 <= std::min(clock, length)) {
            run.backlogByMinute.push_back({nextMinute, std::max(0.0, nextMinute * 60.0 - through)});
            ++nextMinute;
        }
        run.worstBacklog = std::max(run.worstBacklog, std::min(clock, length) - through);
        start = complete - 5.0;
        chunkSeconds = 30.0;
    }
    while (nextMinute * 60.0 <= length) {
        run.backlogByMinute.push_back({nextMinute, std::max(0.0, nextMinute * 60.0 - start)});
        ++nextMinute;
    }
    // A model that falls behind finishes some of these chunks only after the stop.
    run.backlogAtStop = std::max(0.0, length - reachedByStop);
    // After the stop: the chunks still waiting, then the tail, in pieces of at most 30 s.
    double finished = std::max(clock, length);
    while (start < length) {
        const double end = std::min(length, start + 30.0);
        const auto from = static_cast<size_t>(start * kRate);
        const auto to = static_cast<size_t>(end * kRate);
        finished += timedPass(engine, std::span(audio).subspan(from, to - from), finalPass(threads));
        start = end;
    }
    run.stopToFinalText = finished - length;
    return run;
}

// The chosen model's pass over the whole recording after the stop, as the
// improver runs it: 30 s windows, every core.
double finalPassSeconds(SpeechEngine& engine, const std::vector<float>& audio, int threads) {
    double total = 0.0;
    for (size_t from = 0; from < audio.size(); from += static_cast<size_t>(30 * kRate)) {
        const size_t to = std::min(audio.size(), from + static_cast<size_t>(30 * kRate));
        total += timedPass(engine, std::span(audio).subspan(from, to - from), finalPass(threads));
    }
    return total;
}

void print(const char* name, const LiveRun& run) {
    std::printf("%s: backlog at stop %.0f s, worst %.0f s, stop to final text %.0f s\n", name, run.backlogAtStop,
                run.worstBacklog, run.stopToFinalText);
    std::printf("  backlog by minute:");
    for (const auto& [minute, backlog] : run.backlogByMinute) std::printf(" %.0f:%.0fs", minute, backlog);
    std::printf("\n");
}

int run(int argc, char** argv) {
    // Each line as it is printed, so a run stopped early keeps what it measured.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (const auto flag = std::ranges::find(arguments, "--cpu-clock"); flag != arguments.end()) {
        useCpuClock = true;
        arguments.erase(flag);
    }
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: %s CHOSEN.bin FAST.bin [minutes] [--cpu-clock]\n", argv[0]);
        return 2;
    }
    const double minutes = arguments.size() > 2 ? std::atof(arguments[2].c_str()) : 10.0;
    auto audio = testing::readWav16kMono(std::filesystem::path(QUILLMERE_BENCH_SPEECH_DIR) / "speech-10min.wav");
    if (audio.empty()) {
        std::fprintf(stderr, "run scripts/prepare-benchmark-speech.sh first\n");
        return 2;
    }
    audio.resize(std::min(audio.size(), static_cast<size_t>(minutes * 60.0 * kRate)));
    auto chosen = WhisperEngine::create(arguments[0]);
    auto fast = WhisperEngine::create(arguments[1]);
    if (!chosen || !fast) {
        std::fprintf(stderr, "a model did not load\n");
        return 2;
    }
    const unsigned cores = usableCores();
    const PassThreads recording = PassThreads::forRecording(cores);
    const PassThreads files = PassThreads::forFiles(cores);
    std::printf("%u usable cores; recording passes %d threads, file passes %d; %.1f min of speech; passes cost %s\n",
                cores, recording.final, files.final, static_cast<double>(audio.size()) / kRate / 60.0,
                useCpuClock ? "processor time" : "wall time");

    // The probe as the application runs it.
    const auto probeAudio = speedTestAudio(EngineSpeedProbe::kChunkSeconds);
    const double chosenFactor =
        timedPass(**chosen, probeAudio, speedProbeOptions(recording.final)) / EngineSpeedProbe::kAdvanceSeconds;
    const double fastFactor =
        timedPass(**fast, probeAudio, speedProbeOptions(recording.final)) / EngineSpeedProbe::kAdvanceSeconds;
    std::printf("probe: chosen %s (%s), fast %s (%s)\n", speedDescription(chosenFactor).c_str(),
                keepsUpLive(chosenFactor) ? "keeps up" : "too slow", speedDescription(fastFactor).c_str(),
                keepsUpLive(fastFactor) ? "keeps up" : "too slow");
    const auto plan = planLiveModels({"chosen", 2, chosenFactor}, {{"fast", 0, fastFactor}});
    std::printf("plan: live %s, final %s\n", plan.liveModel.c_str(), plan.finalModel.c_str());

    const LiveRun before = replayLive(**chosen, audio, recording.final);
    print("before (chosen model live)", before);
    const LiveRun after = replayLive(**fast, audio, recording.final);
    const double improve = finalPassSeconds(**chosen, audio, files.final);
    print("after, live text (fast model)", after);
    std::printf("after: chosen model's final text %.0f s after the live text, %.0f s after the stop\n", improve,
                after.stopToFinalText + improve);
    return 0;
}

}  // namespace
}  // namespace quillmere

int main(int argc, char** argv) { return quillmere::run(argc, argv); }

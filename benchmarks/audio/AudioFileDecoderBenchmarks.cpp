// Decoding and resampling recorded files to 16 kHz mono, per format, on the
// ten-minute files of scripts/prepare-benchmark-audio.sh.

#include "audio/AudioFileDecoder.h"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace quillmere {
namespace {

const std::filesystem::path kBenchAudio = QUILLMERE_BENCH_AUDIO_DIR;

void decode(benchmark::State& state, const char* name) {
    const auto file = kBenchAudio / name;
    if (!std::filesystem::exists(file)) {
        state.SkipWithError("run scripts/prepare-benchmark-audio.sh first");
        return;
    }
    double audioSeconds = 0.0;
    for (auto _ : state) {
        auto decoder = AudioFileDecoder::open(file);
        if (!decoder) {
            state.SkipWithError(decoder.error().description().c_str());
            return;
        }
        size_t samples = 0;
        while (!(*decoder)->finished()) {
            auto piece = (*decoder)->next(0.25);
            if (!piece) {
                state.SkipWithError(piece.error().description().c_str());
                return;
            }
            samples += piece->size();
        }
        audioSeconds = static_cast<double>(samples) / 16000.0;
        benchmark::DoNotOptimize(samples);
    }
    state.counters["audio_s"] = audioSeconds;
    // Seconds of (wall-clock) work per hour of audio; the CPU column, times
    // 3600 / audio_s, gives the same in CPU time.
    state.counters["s_per_audio_hour"] = benchmark::Counter(
        audioSeconds / 3600.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(decode, wav_16k_mono, "wav-16k-mono.wav")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(decode, wav_48k_stereo, "wav-48k-stereo.wav")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(decode, flac_44k1_stereo, "flac-44k1-stereo.flac")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(decode, ogg_48k_stereo, "ogg-48k-stereo.ogg")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(decode, mp3_44k1_stereo, "mp3-44k1-stereo.mp3")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quillmere

BENCHMARK_MAIN();

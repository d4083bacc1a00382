// The recording spool's cost, on the ten-minute speech file of
// scripts/prepare-benchmark-audio.sh (synthetic speech-like audio without it):
//   BM_SpoolEncodeHour  one side of an hour of speech appended to a spool file
//                       a second at a time and made durable every two seconds,
//                       as the writer thread does: its CPU time and the file's
//                       size per recorded hour (a recording has two sides).
//   BM_SpoolPull        what spooling adds to the main loop every second: the
//                       copy of both sides' new second out of the capture
//                       buffers (the encoding runs on the writer thread).

#include "audio/AudioFileDecoder.h"
#include "audio/SpoolFile.h"
#include "platform/VirtualMainLoop.h"
#include "platform/WorkerPool.h"
#include "recorder/RecordingSpool.h"
#include "samples/ThreadSafeAudioBuffer.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <numbers>

namespace quillmere {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kBenchAudio = QUILLMERE_BENCH_AUDIO_DIR;
constexpr size_t kSecond = 16'000;

// Ten minutes of speech at 16 kHz, or a tone whose loudness rises and falls.
const std::vector<float>& speech() {
    static const std::vector<float> samples = [] {
        std::vector<float> out;
        if (auto decoder = AudioFileDecoder::open(kBenchAudio / "wav-16k-mono.wav")) {
            while (!(*decoder)->finished()) {
                auto piece = (*decoder)->next(10.0);
                if (!piece) break;
                out.insert(out.end(), piece->begin(), piece->end());
            }
        }
        if (out.empty()) {
            out.resize(600 * kSecond);
            for (size_t i = 0; i < out.size(); ++i) {
                const double t = static_cast<double>(i) / kSecond;
                const double envelope = std::max(0.0, std::sin(2.0 * std::numbers::pi * t / 7.0));
                out[i] = static_cast<float>(0.3 * envelope * std::sin(2.0 * std::numbers::pi * 220.0 * t));
            }
        }
        return out;
    }();
    return samples;
}

std::filesystem::path temporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-spool-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

void BM_SpoolEncodeHour(benchmark::State& state) {
    const std::vector<float>& audio = speech();
    const std::filesystem::path folder = temporaryFolder();
    std::uintmax_t bytes = 0;
    for (auto _ : state) {
        std::filesystem::remove(folder / "side.flac");
        auto writer = SpoolFileWriter::create(folder / "side.flac");
        if (!writer) {
            state.SkipWithError(writer.error().description().c_str());
            break;
        }
        for (size_t second = 0; second < 3600; ++second) {
            const size_t at = (second * kSecond) % audio.size();
            (void)(*writer)->append(std::span(audio).subspan(at, kSecond));
            if (second % 2 == 1) (void)(*writer)->sync();
        }
        writer->reset();
        bytes = std::filesystem::file_size(folder / "side.flac");
    }
    state.counters["MB_per_hour"] = static_cast<double>(bytes) / 1e6;
    state.counters["source"] = std::filesystem::exists(kBenchAudio / "wav-16k-mono.wav") ? 1 : 0;  // 1: speech
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_SpoolEncodeHour)->Unit(benchmark::kSecond)->Iterations(1);

void BM_SpoolPull(benchmark::State& state) {
    const std::vector<float>& audio = speech();
    const std::filesystem::path folder = temporaryFolder();
    VirtualMainLoop loop;
    ThreadSafeAudioBuffer microphone;
    ThreadSafeAudioBuffer others;
    WorkerPool writer(1, "spool");
    RecordingSpool spool(RecordingSpool::Services{
        loop, microphone, others, folder, [&writer](std::function<void()> job) { writer.submit(std::move(job)); }});
    Meeting meeting;
    meeting.title = "Benchmark";
    spool.begin(meeting, 0.0);
    size_t at = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto second = std::span(audio).subspan(at, kSecond);
        microphone.append(second);
        others.append(second);
        at = (at + kSecond) % audio.size();
        state.ResumeTiming();
        loop.advance(RecordingSpool::kPullInterval);
    }
    spool.finish({});
    loop.runUntilIdle(1min);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_SpoolPull)->Unit(benchmark::kMicrosecond)->Iterations(600);

}  // namespace
}  // namespace quillmere

BENCHMARK_MAIN();

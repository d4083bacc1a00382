// Capture costs against a running PulseAudio server (by default the private
// test server of scripts/test-audio-server.sh; QUILLMERE_BENCH_PULSE_SERVER
// names another):
//   BothCapturesCpu   microphone and system capture together for
//                     QUILLMERE_BENCH_CAPTURE_SECONDS (60 by default); reports
//                     this process's CPU time as a share of one core
//   PlayToBuffer      from an impulse leaving our playback stream into the
//                     virtual microphone's sink until it is in the buffer
//
//   scripts/test-audio-server.sh start
//   build/<dir>/benchmarks/quillmere_audio_benchmarks

#include "audio/PulseCaptureService.h"
#include "platform/VirtualMainLoop.h"

#include <benchmark/benchmark.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string serverAddress() {
    if (const char* address = std::getenv("QUILLMERE_BENCH_PULSE_SERVER")) return address;
    return "unix:/tmp/quillmere-test-pulse-" + std::to_string(getuid()) + "/native";
}

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void BothCapturesCpu(benchmark::State& state) {
    const char* configured = std::getenv("QUILLMERE_BENCH_CAPTURE_SECONDS");
    const double seconds = configured != nullptr ? std::atof(configured) : 60.0;
    VirtualMainLoop loop;
    PulseCaptureService mic(loop, CaptureTarget::microphone(), {serverAddress()});
    PulseCaptureService system(loop, CaptureTarget::systemAudio(), {serverAddress()});
    for (auto _ : state) {
        if (!mic.startNow(std::nullopt).ok() || !system.startNow().ok()) {
            state.SkipWithError("no audio server (scripts/test-audio-server.sh start)");
            return;
        }
        const double cpuBefore = processCpuSeconds();
        const auto wallBefore = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double cpu = processCpuSeconds() - cpuBefore;
        const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
        mic.stopNow();
        system.stopNow();
        state.SetIterationTime(wall);
        state.counters["cpu_share_of_one_core_percent"] = 100.0 * cpu / wall;
        state.counters["mic_samples_per_second"] = double(mic.buffer().sampleCount()) / wall;
        state.counters["system_samples_per_second"] = double(system.buffer().sampleCount()) / wall;
        mic.buffer().clear();
        system.buffer().clear();
    }
}
BENCHMARK(BothCapturesCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// Plays silence in 5 ms writes into the microphone's feed sink and, now and
// then, an impulse; the time from handing the impulse to the server until it
// appears in the microphone buffer, minus what our playback stream itself
// still held, is the capture path's latency.
void PlayToBuffer(benchmark::State& state) {
    VirtualMainLoop loop;
    PulseCaptureService mic(loop, CaptureTarget::microphone(), {serverAddress()});
    if (!mic.startNow(std::nullopt).ok()) {
        state.SkipWithError("no audio server (scripts/test-audio-server.sh start)");
        return;
    }
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 48000, 1};
    pa_buffer_attr attributes{};
    attributes.maxlength = attributes.prebuf = attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(10000, &spec));
    int error = 0;
    pa_simple* player = pa_simple_new(serverAddress().c_str(), "Quillmere benchmark", PA_STREAM_PLAYBACK,
                                      "quillmere_test_mic_feed", "impulses", &spec, nullptr, &attributes, &error);
    if (player == nullptr) {
        state.SkipWithError(pa_strerror(error));
        return;
    }
    const std::vector<float> silence(240, 0.0f);  // 5 ms
    std::vector<float> impulse(240, 0.0f);
    std::fill(impulse.begin(), impulse.begin() + 48, 0.9f);  // 1 ms
    for (int i = 0; i < 40; ++i) pa_simple_write(player, silence.data(), silence.size() * sizeof(float), &error);

    std::vector<double> latencies;
    for (auto _ : state) {
        std::int64_t seen = mic.buffer().sampleCount();
        const pa_usec_t queued = pa_simple_get_latency(player, &error);
        pa_simple_write(player, impulse.data(), impulse.size() * sizeof(float), &error);
        const auto sent = Clock::now();
        std::optional<Clock::time_point> arrived;
        while (!arrived && Clock::now() - sent < 2s) {
            pa_simple_write(player, silence.data(), silence.size() * sizeof(float), &error);  // paces at 5 ms
            const std::int64_t count = mic.buffer().sampleCount();
            for (float sample : mic.buffer().samples(seen, count)) {
                if (sample > 0.3f) {
                    arrived = Clock::now();
                    break;
                }
            }
            seen = count;
        }
        if (!arrived) {
            state.SkipWithError("the impulse never arrived");
            break;
        }
        const double latency = std::chrono::duration<double>(*arrived - sent).count() - double(queued) / 1e6;
        latencies.push_back(latency);
        state.SetIterationTime(latency);
        for (int i = 0; i < 20; ++i) pa_simple_write(player, silence.data(), silence.size() * sizeof(float), &error);
    }
    pa_simple_free(player);
    mic.stopNow();
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        state.counters["median_ms"] = 1000 * latencies[latencies.size() / 2];
        state.counters["max_ms"] = 1000 * latencies.back();
    }
}
BENCHMARK(PlayToBuffer)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillmere

BENCHMARK_MAIN();

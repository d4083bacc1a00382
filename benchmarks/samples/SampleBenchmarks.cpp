// Costs on the capture and chunk paths, each next to the plain copy of the
// same data so the figures read as "how many copies' worth".

#include "samples/AudioMixingService.h"
#include "samples/AudioRMS.h"
#include "samples/ThreadSafeAudioBuffer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quillmere {
namespace {

constexpr size_t kBlock = 1024;  // one capture callback, 4 KiB
constexpr std::int64_t kThirtySeconds = 480000;
constexpr std::int64_t kTenMinutes = 9600000;

std::vector<float> speechLike(size_t count, double frequency = 0.0123) {
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i) {
        out[i] = static_cast<float>(0.3 * std::sin(frequency * static_cast<double>(i)));
    }
    return out;
}

void BM_CopyBlock(benchmark::State& state) {
    const auto source = speechLike(kBlock);
    std::vector<float> target(kBlock);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), kBlock * sizeof(float));
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBlock * sizeof(float)));
}
BENCHMARK(BM_CopyBlock);

// The same copy into successive slices of a ring as large as ten minutes of
// audio plus the trimming slack of BM_AppendBlock: the memory traffic any
// store of that size pays, whatever its structure.
void BM_CopyBlockIntoTenMinuteRing(benchmark::State& state) {
    const auto source = speechLike(kBlock);
    std::vector<float> ring(static_cast<size_t>(kTenMinutes) + 1024 * kBlock);
    size_t offset = 0;
    for (auto _ : state) {
        std::memcpy(ring.data() + offset, source.data(), kBlock * sizeof(float));
        benchmark::DoNotOptimize(ring.data());
        benchmark::ClobberMemory();
        offset += kBlock;
        if (offset + kBlock > ring.size()) offset = 0;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBlock * sizeof(float)));
}
BENCHMARK(BM_CopyBlockIntoTenMinuteRing);

// The level computation on its own: the RMS of the last 0.1 s.
void BM_LevelWindow(benchmark::State& state) {
    const auto samples = speechLike(static_cast<size_t>(ThreadSafeAudioBuffer::kLevelWindowSize));
    for (auto _ : state) benchmark::DoNotOptimize(audioRMS(samples));
}
BENCHMARK(BM_LevelWindow);

// Appends one block to a buffer that already holds `held` samples. Every
// 1 000 or so blocks the buffer is trimmed back to `held` (an O(1) step for
// this buffer), so the figure is the append at that size, not at an
// ever-growing one.
void BM_AppendBlock(benchmark::State& state) {
    const std::int64_t held = state.range(0);
    const auto block = speechLike(kBlock);
    ThreadSafeAudioBuffer buffer;
    const auto filler = speechLike(kThirtySeconds);
    while (buffer.sampleCount() < held) {
        buffer.append(std::span<const float>(filler).first(
            static_cast<size_t>(std::min<std::int64_t>(kThirtySeconds, held - buffer.sampleCount()))));
    }
    const std::int64_t trimAt = held + 1024 * static_cast<std::int64_t>(kBlock);
    for (auto _ : state) {
        buffer.append(block);
        if (buffer.sampleCount() >= trimAt) {
            if (held == 0) buffer.clear();
            else buffer.drain(buffer.sampleCount() - held);
        }
    }
    benchmark::DoNotOptimize(buffer.currentLevel());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBlock * sizeof(float)));
}
BENCHMARK(BM_AppendBlock)->ArgName("held")->Arg(0)->Arg(kTenMinutes);

// A long recording as the chunk loop drives it: blocks arrive, and after every
// 30 s the consumed audio is drained, keeping the 5 s overlap. Per block,
// drains included.
void BM_AppendWithChunkDrains(benchmark::State& state) {
    const auto block = speechLike(kBlock);
    ThreadSafeAudioBuffer buffer;
    constexpr std::int64_t kOverlap = 80000;
    for (auto _ : state) {
        buffer.append(block);
        if (buffer.sampleCount() >= kThirtySeconds + kOverlap) buffer.drain(buffer.sampleCount() - kOverlap);
    }
    benchmark::DoNotOptimize(buffer.currentLevel());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBlock * sizeof(float)));
    state.counters["recorded_minutes"] = static_cast<double>(state.iterations()) * kBlock / 16000.0 / 60.0;
}
BENCHMARK(BM_AppendWithChunkDrains);

// Reading a 30 s chunk out of a buffer holding 35 s.
void BM_ReadChunk(benchmark::State& state) {
    ThreadSafeAudioBuffer buffer;
    buffer.append(speechLike(kThirtySeconds + 80000));
    for (auto _ : state) {
        auto chunk = buffer.samples(80000, 80000 + kThirtySeconds);
        benchmark::DoNotOptimize(chunk.data());
    }
    state.SetBytesProcessed(state.iterations() * kThirtySeconds * static_cast<std::int64_t>(sizeof(float)));
}
BENCHMARK(BM_ReadChunk);

void BM_CopyChunk(benchmark::State& state) {
    const auto source = speechLike(kThirtySeconds);
    for (auto _ : state) {
        std::vector<float> copy(source.begin(), source.end());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(state.iterations() * kThirtySeconds * static_cast<std::int64_t>(sizeof(float)));
}
BENCHMARK(BM_CopyChunk);

// The baseline for mixing: making fresh copies of both 30 s inputs.
void BM_CopyTwoInputs30s(benchmark::State& state) {
    const auto mic = speechLike(kThirtySeconds);
    const auto system = speechLike(kThirtySeconds, 0.0071);
    for (auto _ : state) {
        std::vector<float> micCopy(mic.begin(), mic.end());
        std::vector<float> systemCopy(system.begin(), system.end());
        benchmark::DoNotOptimize(micCopy.data());
        benchmark::DoNotOptimize(systemCopy.data());
    }
    state.SetItemsProcessed(state.iterations() * kThirtySeconds);
}
BENCHMARK(BM_CopyTwoInputs30s);

// peaks:1 puts every 97th average past full scale, so the clamping runs too.
void BM_MixForTranscription30s(benchmark::State& state) {
    auto mic = speechLike(kThirtySeconds);
    auto system = speechLike(kThirtySeconds, 0.0071);
    if (state.range(0) != 0) {
        for (size_t i = 0; i < mic.size(); i += 97) {
            mic[i] = 1.6f;
            system[i] = 1.4f;
        }
    }
    AudioMixingService mixer;
    for (auto _ : state) {
        auto mixed = mixer.mixForTranscription(mic, system);
        benchmark::DoNotOptimize(mixed.data());
    }
    state.SetItemsProcessed(state.iterations() * kThirtySeconds);
}
BENCHMARK(BM_MixForTranscription30s)->ArgName("peaks")->Arg(0)->Arg(1);

void BM_AudioRMS30s(benchmark::State& state) {
    const auto samples = speechLike(kThirtySeconds);
    for (auto _ : state) benchmark::DoNotOptimize(audioRMS(samples));
    state.SetBytesProcessed(state.iterations() * kThirtySeconds * static_cast<std::int64_t>(sizeof(float)));
}
BENCHMARK(BM_AudioRMS30s);

void BM_DominantChannel30s(benchmark::State& state) {
    const auto mic = speechLike(kThirtySeconds);
    const auto system = speechLike(kThirtySeconds, 0.0071);
    AudioMixingService mixer;
    for (auto _ : state) benchmark::DoNotOptimize(mixer.dominantChannel(mic, system));
    state.SetItemsProcessed(state.iterations() * kThirtySeconds);
}
BENCHMARK(BM_DominantChannel30s);

}  // namespace
}  // namespace quillmere

BENCHMARK_MAIN();

/*
 * Precomputes, in one pass over a chunk, two running sums per 160-sample frame: the plain energy
 * and the energy after a 100 Hz low-pass. The energy of any span is then the difference of two
 * entries, which rms, spread and lowBandShare turn into a level, a range of window levels or a
 * low-band fraction. storedFrames maps seconds onto those frame boundaries for spread and
 * lowBandShare, while rms maps them itself so that frames past the end count as silence.
 */
#include "samples/ChannelEnergy.h"

#include "samples/AudioRMS.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace quillmere {

namespace {

// Two one-pole low-pass filters in a row at 100 Hz: 12 dB an octave above it.
constexpr double kLowBandHz = 100.0;

}  // namespace

ChannelEnergy::ChannelEnergy(std::span<const float> samples) : sampleCount_(samples.size()) {
    // Rounds up, so a trailing partial frame gets its own entry: 16100 samples give 101 frames,
    // the last one holding 100 samples. Both vectors end up with frames + 1 sums, and the leading
    // 0 makes entry k the energy of frames [0, k).
    const size_t frames = (samples.size() + kFrameSamples - 1) / kFrameSamples;
    cumulative_.reserve(frames + 1);
    cumulative_.push_back(0.0);
    cumulativeLow_.reserve(frames + 1);
    cumulativeLow_.push_back(0.0);
    // The pole of a one-pole low-pass at 100 Hz is exp(-2π·100/16000) ≈ 0.961. The two filter
    // states carry across frames, so the filter runs over the chunk as one signal.
    const double pole = std::exp(-2.0 * std::numbers::pi * kLowBandHz / kSampleRate);
    double first = 0.0;
    double second = 0.0;
    for (size_t frame = 0; frame < frames; ++frame) {
        const size_t from = frame * kFrameSamples;
        const auto piece = samples.subspan(from, std::min(kFrameSamples, samples.size() - from));
        cumulative_.push_back(cumulative_.back() + static_cast<double>(sumOfSquares(piece)));
        double low = 0.0;
        for (const float sample : piece) {
            first = (1.0 - pole) * static_cast<double>(sample) + pole * first;
            second = (1.0 - pole) * first + pole * second;
            low += second * second;
        }
        cumulativeLow_.push_back(cumulativeLow_.back() + low);
    }
}

std::pair<size_t, size_t> ChannelEnergy::storedFrames(double startSeconds, double endSeconds) const {
    const double framesPerSecond = kSampleRate / static_cast<double>(kFrameSamples);
    // The number of stored frames is size − 1, and an object with no entries gets (0, 0). For
    // example, 0.123 s to 0.456 s touches frames 12 to 46.
    const auto stored = static_cast<std::int64_t>(cumulative_.empty() ? 0 : cumulative_.size() - 1);
    const auto first = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(std::floor(std::max(0.0, startSeconds) * framesPerSecond)), 0, stored);
    const auto last =
        std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil(endSeconds * framesPerSecond)), first, stored);
    return {static_cast<size_t>(first), static_cast<size_t>(last)};
}

float ChannelEnergy::lowBandShare(double startSeconds, double endSeconds) const {
    if (!(endSeconds > startSeconds)) return 0.0f;
    const auto [first, last] = storedFrames(startSeconds, endSeconds);
    if (last <= first) return 0.0f;
    const double energy = cumulative_[last] - cumulative_[first];
    const double low = cumulativeLow_[last] - cumulativeLow_[first];
    // The low sum includes filter state carried in from before the span, so the ratio is held
    // within [0, 1].
    if (!(energy > 0.0)) return 0.0f;
    return static_cast<float>(std::clamp(low / energy, 0.0, 1.0));
}

float ChannelEnergy::rms(double startSeconds, double endSeconds) const {
    if (!(endSeconds > startSeconds)) return 0.0f;
    const double framesPerSecond = kSampleRate / static_cast<double>(kFrameSamples);
    const auto first = static_cast<std::int64_t>(std::floor(std::max(0.0, startSeconds) * framesPerSecond));
    const auto last = static_cast<std::int64_t>(std::ceil(endSeconds * framesPerSecond));
    if (last <= first) return 0.0f;
    // stored is −1 when there are no entries; the clamps and the stored > 0 test keep every
    // look-up inside the vector.
    const auto stored = static_cast<std::int64_t>(cumulative_.size()) - 1;
    const auto clampedFirst = std::min(first, std::max<std::int64_t>(stored, 0));
    const auto clampedLast = std::min(last, std::max<std::int64_t>(stored, 0));
    const double energy =
        stored > 0 ? cumulative_[static_cast<size_t>(clampedLast)] - cumulative_[static_cast<size_t>(clampedFirst)]
                   : 0.0;
    // The divisor counts every touched frame, including those past the samples. With one second of
    // audio, asking for 0.5–1.5 s sums 50 frames over 100, giving the RMS times √0.5.
    const double samples = static_cast<double>(last - first) * static_cast<double>(kFrameSamples);
    return static_cast<float>(std::sqrt(std::max(0.0, energy) / samples));
}

ChannelEnergy::Spread ChannelEnergy::spread(double startSeconds, double endSeconds, double windowSeconds) const {
    const double framesPerSecond = kSampleRate / static_cast<double>(kFrameSamples);
    const auto [storedFirst, storedLast] = storedFrames(startSeconds, endSeconds);
    const auto first = static_cast<std::int64_t>(storedFirst);
    const auto last = static_cast<std::int64_t>(storedLast);
    if (last <= first) return {};
    // The window is measured in frames, at least one and at most the whole span. For example, 0.3
    // s over frames 0–100 gives a 30-frame window and 71 windows, starting at frames 0 to 70.
    const auto window = std::clamp<std::int64_t>(std::llround(windowSeconds * framesPerSecond), 1, last - first);
    auto windowRMS = [&](std::int64_t from) {
        const double energy = cumulative_[static_cast<size_t>(from + window)] - cumulative_[static_cast<size_t>(from)];
        return static_cast<float>(
            std::sqrt(std::max(0.0, energy) / static_cast<double>(window * static_cast<std::int64_t>(kFrameSamples))));
    };
    Spread spread{windowRMS(first), windowRMS(first)};
    for (std::int64_t from = first + 1; from + window <= last; ++from) {
        const float rms = windowRMS(from);
        spread.quietest = std::min(spread.quietest, rms);
        spread.loudest = std::max(spread.loudest, rms);
    }
    return spread;
}

}  // namespace quillmere

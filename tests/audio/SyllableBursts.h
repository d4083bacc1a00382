#pragma once

// A voiced signal cut into syllables, for tests whose input must pass for
// speech without being real speech: bursts of 150-300 ms that rise and fall,
// each on a pitch gliding somewhere between 110 and 240 Hz with a few
// harmonics, separated by 50-150 ms of silence. Anything that tells speech
// from silence and steady noise by its level takes it for speech, as it should
// (a steady tone is rightly taken for a hum). It is the same for the same
// seed on every platform: the lengths and pitches come from std::mt19937's
// raw output, whose sequence the standard fixes.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace quillmere::testing {

class SyllableBursts {
public:
    // `peak` is the loudest a syllable gets (the others reach 60-100 % of it).
    explicit SyllableBursts(float peak, std::uint32_t seed = 1, std::uint32_t sampleRate = 16'000)
        : peak_(peak), rate_(sampleRate), random_(seed) {
        startSyllable();
    }

    // The next `seconds` of the signal, going on from where the last call
    // ended, so that a test can feed it piece by piece as capture would.
    std::vector<float> next(double seconds) {
        std::vector<float> out(static_cast<size_t>(std::llround(seconds * rate_)));
        for (auto& sample : out) sample = nextSample();
        return out;
    }

private:
    static constexpr int kHarmonics = 5;

    // A uniform draw from [from, to) out of the generator's raw output.
    double between(double from, double to) {
        return from + (to - from) * static_cast<double>(random_()) / 4'294'967'296.0;
    }
    size_t samplesFor(double seconds) const { return static_cast<size_t>(seconds * rate_); }

    void startSyllable() {
        voiced_ = samplesFor(between(0.15, 0.30));
        gap_ = samplesFor(between(0.05, 0.15));
        loudness_ = between(0.6, 1.0);
        pitchFrom_ = between(110.0, 240.0);
        pitchTo_ = std::clamp(pitchFrom_ * between(0.8, 1.25), 110.0, 240.0);
        at_ = 0;
    }

    float nextSample() {
        if (at_ >= voiced_ + gap_) startSyllable();
        const size_t at = at_++;
        if (at >= voiced_) return 0.0f;
        const double through = static_cast<double>(at) / static_cast<double>(voiced_);
        const double pitch = pitchFrom_ + (pitchTo_ - pitchFrom_) * through;
        phase_ = std::fmod(phase_ + 2.0 * std::numbers::pi * pitch / rate_, 2.0 * std::numbers::pi);
        // Harmonics falling off as 1/k, scaled so that their sum stays within ±1.
        double voice = 0.0;
        double most = 0.0;
        for (int k = 1; k <= kHarmonics; ++k) {
            voice += std::sin(k * phase_) / k;
            most += 1.0 / k;
        }
        const double envelope = std::sin(std::numbers::pi * through);
        return static_cast<float>(peak_ * loudness_ * envelope * voice / most);
    }

    float peak_;
    std::uint32_t rate_;
    std::mt19937 random_;
    size_t voiced_ = 0;  // samples of the current syllable's voice
    size_t gap_ = 0;     // samples of silence after it
    size_t at_ = 0;      // position within voice and gap
    double loudness_ = 1.0;
    double pitchFrom_ = 0.0;
    double pitchTo_ = 0.0;
    double phase_ = 0.0;
};

// `seconds` of syllables from the start.
inline std::vector<float> syllableBursts(double seconds, float peak, std::uint32_t seed = 1,
                                         std::uint32_t sampleRate = 16'000) {
    return SyllableBursts(peak, seed, sampleRate).next(seconds);
}

}  // namespace quillmere::testing

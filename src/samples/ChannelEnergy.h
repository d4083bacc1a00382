#pragma once

#include "samples/SampleRate.h"

// The loudness of one channel over a chunk, kept in 10 ms frames so that the
// RMS of any span of it costs two look-ups. Attribution asks it, word by word
// and segment by segment, how loud each side was while something was said.

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace quillmere {

class ChannelEnergy {
public:
    static constexpr size_t kFrameSamples = 160;  // 10 ms at 16 kHz

    ChannelEnergy() = default;
    explicit ChannelEnergy(std::span<const float> samples);

    // The RMS over [startSeconds, endSeconds) from the first sample, counted
    // in whole frames (the frames the span touches); the part of the span
    // past the samples counts as silence. 0 for an empty span.
    float rms(double startSeconds, double endSeconds) const;

    // The quietest and the loudest RMS of the windows of `windowSeconds`
    // (whole frames, one frame apart) within [startSeconds, endSeconds),
    // counting only frames that hold samples. A span shorter than one window
    // is one window; a span without samples gives zeros.
    struct Spread {
        float quietest = 0.0f;
        float loudest = 0.0f;
    };
    Spread spread(double startSeconds, double endSeconds, double windowSeconds) const;

    // The share of the energy over [startSeconds, endSeconds) (whole frames)
    // that lies below about 100 Hz: a bass line and a kick drum put a third
    // of a song's energy there, a voice under a hundredth. 0 for a span
    // without energy.
    float lowBandShare(double startSeconds, double endSeconds) const;

    double durationSeconds() const { return static_cast<double>(sampleCount_) / kSampleRate; }

private:
    // The frames [first, last) that [startSeconds, endSeconds) touches and
    // that hold samples.
    std::pair<size_t, size_t> storedFrames(double startSeconds, double endSeconds) const;

    std::vector<double> cumulative_;     // Σ x² of the frames before each frame boundary
    std::vector<double> cumulativeLow_;  // the same below about 100 Hz
    size_t sampleCount_ = 0;
};

}  // namespace quillmere

#pragma once

// Turns the microphone and system-audio samples of one chunk into the single
// array that is transcribed, and decides which source dominated the chunk
// (and so whom its text is attributed to). Pure functions of their inputs.

#include "model/AudioChannel.h"

#include <span>
#include <vector>

namespace quillmere {

class AudioMixingService {
public:
    // Averages the two inputs sample by sample; the shorter one is padded with
    // silence, never truncated or stretched. Averages beyond ±1.0 are held
    // at ±1.0, so loud audio stays loud. Allocates only the result.
    std::vector<float> mixForTranscription(std::span<const float> micSamples,
                                           std::span<const float> systemSamples) const;

    // `mic` only when the microphone is clearly audible and louder than the
    // system audio by the margin its level calls for; ties go to `system`.
    AudioChannel dominantChannel(std::span<const float> micSamples, std::span<const float> systemSamples) const;

    // The decision above, from the two RMS values.
    static AudioChannel dominantChannelForRMS(float micRMS, float systemRMS);
};

}  // namespace quillmere

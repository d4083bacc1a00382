#include "recording/AudioMixingService.h"

#include "recording/AudioRMS.h"

#include <algorithm>

namespace quillmere {

namespace {

// Below this the microphone counts as silent and never wins.
constexpr float kSilentMicRMS = 0.005f;
// From here on the microphone must be twice as loud as the system audio.
constexpr float kLoudMicRMS = 0.02f;

inline float foldIntoRange(float v) {
    if (v > 1.0f) return 1.0f - 1.0f / ((v - 1.0f) + 1.0f);
    if (v < -1.0f) return 1.0f / ((-1.0f - v) + 1.0f) - 1.0f;
    return v;
}

}  // namespace

std::vector<float> AudioMixingService::mixForTranscription(std::span<const float> micSamples,
                                                           std::span<const float> systemSamples) const {
    const size_t common = std::min(micSamples.size(), systemSamples.size());
    const size_t length = std::max(micSamples.size(), systemSamples.size());
    std::vector<float> mixed(length);
    float* out = mixed.data();
    const float* mic = micSamples.data();
    const float* system = systemSamples.data();
    for (size_t i = 0; i < common; ++i) out[i] = foldIntoRange((system[i] + mic[i]) * 0.5f);
    // Past the shorter input its missing samples are silence: (s + 0) × 0.5.
    const float* longer = micSamples.size() > common ? mic : system;
    for (size_t i = common; i < length; ++i) out[i] = foldIntoRange((longer[i] + 0.0f) * 0.5f);
    return mixed;
}

AudioChannel AudioMixingService::dominantChannel(std::span<const float> micSamples,
                                                 std::span<const float> systemSamples) const {
    return dominantChannelForRMS(audioRMS(micSamples), audioRMS(systemSamples));
}

AudioChannel AudioMixingService::dominantChannelForRMS(float micRMS, float systemRMS) {
    // Written so that NaN, which fails every comparison, lands on `system`.
    if (!(micRMS >= kSilentMicRMS)) return AudioChannel::system;
    if (micRMS >= kLoudMicRMS) return systemRMS < micRMS * 0.5f ? AudioChannel::mic : AudioChannel::system;
    return systemRMS < micRMS ? AudioChannel::mic : AudioChannel::system;
}

}  // namespace quillmere

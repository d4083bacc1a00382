#include "samples/AudioMixingService.h"

#include "samples/AudioRMS.h"
#include "samples/FloatLanes.h"

#include <algorithm>

namespace quillmere {

namespace {

// Below this the microphone counts as silent and never wins.
constexpr float kSilentMicRMS = 0.005f;
// From here on the microphone must be twice as loud as the system audio.
constexpr float kLoudMicRMS = 0.02f;

// Loud audio stays loud: an average beyond full scale is held at full scale
// (a sample just over 1.0 must not turn into near silence). NaN fails both
// comparisons and passes through.
inline float clampToRange(float v) {
    if (v > 1.0f) return 1.0f;
    if (v < -1.0f) return -1.0f;
    return v;
}

// out[i] = clamp((system[i] + mic[i]) × 0.5) for i < count; a null input is
// silence. Runs in vector lanes.
void mixInto(float* out, const float* mic, const float* system, size_t count) {
    using FloatLanes = lanes::Float4;
    using MaskLanes = lanes::Mask4;
    constexpr size_t kWidth = lanes::kWidth<FloatLanes>;
    const FloatLanes half = FloatLanes{} + 0.5f;
    const FloatLanes one = FloatLanes{} + 1.0f;
    size_t i = 0;
    for (; i + kWidth <= count; i += kWidth) {
        FloatLanes m{}, s{};
        if (mic) lanes::load(m, mic + i);
        if (system) lanes::load(s, system + i);
        FloatLanes v = (s + m) * half;
        const MaskLanes above = v > one;
        const MaskLanes below = v < -one;
        if (lanes::any(above | below)) v = above ? one : (below ? -one : v);  // as clampToRange
        lanes::store(out + i, v);
    }
    for (; i < count; ++i) {
        const float m = mic ? mic[i] : 0.0f;
        const float s = system ? system[i] : 0.0f;
        out[i] = clampToRange((s + m) * 0.5f);
    }
}

}  // namespace

std::vector<float> AudioMixingService::mixForTranscription(std::span<const float> micSamples,
                                                           std::span<const float> systemSamples) const {
    const size_t common = std::min(micSamples.size(), systemSamples.size());
    const size_t length = std::max(micSamples.size(), systemSamples.size());
    std::vector<float> mixed(length);
    mixInto(mixed.data(), micSamples.data(), systemSamples.data(), common);
    // Past the shorter input its missing samples are silence.
    if (micSamples.size() > common) {
        mixInto(mixed.data() + common, micSamples.data() + common, nullptr, length - common);
    } else {
        mixInto(mixed.data() + common, nullptr, systemSamples.data() + common, length - common);
    }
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

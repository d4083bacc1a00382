#include "audio/AudioFormatConverter.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace quillmere {

Result<std::unique_ptr<AudioFormatConverter>, AudioCaptureError> AudioFormatConverter::create(CaptureFormat input) {
    if (!(input.sampleRate > 0) || !std::isfinite(input.sampleRate) || input.channels == 0 ||
        input.channels > kMaxChannels) {
        return fail(AudioCaptureError::converterCreationFailed("unsupported input format"));
    }
    soxr* resampler = nullptr;
    if (input.sampleRate != kSampleRate) {
        soxr_error_t error = nullptr;
        // High quality: 20-bit precision with about 25 ms of delay at 48 kHz,
        // which stop() recovers with flush().
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        resampler = soxr_create(input.sampleRate, kSampleRate, 1, &error, &io, &quality, &runtime);
        if (resampler == nullptr || error != nullptr) {
            if (resampler != nullptr) soxr_delete(resampler);
            return fail(AudioCaptureError::converterCreationFailed(error != nullptr ? error : "resampler"));
        }
    }
    return std::unique_ptr<AudioFormatConverter>(new AudioFormatConverter(input, resampler));
}

AudioFormatConverter::AudioFormatConverter(CaptureFormat input, soxr* resampler)
    : input_(input), resampler_(resampler) {}

AudioFormatConverter::~AudioFormatConverter() {
    if (resampler_ != nullptr) soxr_delete(resampler_);
}

std::vector<float> AudioFormatConverter::convert(std::span<const float> interleaved) {
    const size_t channels = input_.channels;
    const size_t frames = interleaved.size() / channels;
    if (frames == 0) return {};
    mono_.resize(frames);
    if (channels == 1) {
        std::copy_n(interleaved.begin(), frames, mono_.begin());
    } else {
        const float scale = 1.0f / static_cast<float>(channels);
        for (size_t frame = 0; frame < frames; ++frame) {
            const float* first = interleaved.data() + frame * channels;
            float sum = 0.0f;
            for (size_t c = 0; c < channels; ++c) sum += first[c];
            mono_[frame] = sum * scale;
        }
    }
    if (resampler_ == nullptr) return mono_;
    return resample(mono_.data(), frames, false);
}

std::vector<float> AudioFormatConverter::flush() {
    if (resampler_ == nullptr) return {};
    return resample(nullptr, 0, true);
}

void AudioFormatConverter::reset() {
    if (resampler_ != nullptr) soxr_clear(resampler_);
}

std::vector<float> AudioFormatConverter::resample(const float* mono, size_t count, bool endOfInput) {
    const double ratio = kSampleRate / input_.sampleRate;
    std::vector<float> out(static_cast<size_t>(std::ceil(static_cast<double>(count) * ratio)) + 64);
    size_t consumed = 0;
    size_t produced = 0;
    for (;;) {
        size_t used = 0;
        size_t made = 0;
        const soxr_error_t error = soxr_process(resampler_, endOfInput ? nullptr : mono + consumed, count - consumed,
                                                &used, out.data() + produced, out.size() - produced, &made);
        if (error != nullptr) return {};
        consumed += used;
        produced += made;
        if (produced == out.size()) {
            out.resize(out.size() * 2);  // more to come: the filter had a backlog
            continue;
        }
        if (endOfInput || consumed == count) break;
        if (used == 0 && made == 0) break;  // cannot progress; keep what we have
    }
    out.resize(produced);
    return out;
}

}  // namespace quillmere

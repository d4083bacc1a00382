#pragma once

// The one place where captured audio becomes the application's sample format:
// interleaved 32-bit float frames at the device's rate and channel count in,
// mono 16 kHz 32-bit float out. Channels are averaged, then the signal is
// resampled with a band-limited (anti-aliasing) filter from libsoxr.
//
// The converter is a stream: it keeps a few milliseconds of filter state
// between blocks, so blocks of any size, however short, lose nothing and the
// output length follows the input length exactly over time. flush() hands out
// what the filter still holds at the end of a capture. Not thread-safe: one
// processing thread uses it at a time.

#include "audio/AudioCaptureError.h"
#include "platform/Result.h"
#include "samples/SampleRate.h"

#include <memory>
#include <span>
#include <vector>

struct soxr;

namespace quillmere {

struct CaptureFormat {
    double sampleRate = 0;
    unsigned channels = 0;

    bool operator==(const CaptureFormat& other) const = default;
};

class AudioFormatConverter {
public:
    static constexpr unsigned kMaxChannels = 32;

    // converterCreationFailed when the format is not usable (rate not above 0,
    // no or too many channels) or the resampler cannot be made.
    static Result<std::unique_ptr<AudioFormatConverter>, AudioCaptureError> create(CaptureFormat input);

    ~AudioFormatConverter();
    AudioFormatConverter(const AudioFormatConverter&) = delete;
    AudioFormatConverter& operator=(const AudioFormatConverter&) = delete;

    const CaptureFormat& inputFormat() const { return input_; }

    // Converts whole interleaved frames (a trailing partial frame is ignored).
    // May return fewer samples than the block's share while the filter fills;
    // an empty result is normal for a very short block. Returns empty on a
    // resampler error, dropping the block.
    std::vector<float> convert(std::span<const float> interleaved);
    // The samples the filter still holds; afterwards the converter must be
    // reset() before it converts again.
    std::vector<float> flush();
    // Forgets all state, ready for a new stream in the same format.
    void reset();

private:
    AudioFormatConverter(CaptureFormat input, soxr* resampler);
    std::vector<float> resample(const float* mono, size_t count, bool endOfInput);

    CaptureFormat input_;
    soxr* resampler_ = nullptr;  // null when the input is already 16 kHz
    std::vector<float> mono_;
};

}  // namespace quillmere

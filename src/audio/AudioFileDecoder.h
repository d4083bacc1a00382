#pragma once

// Reads a recorded audio file as the application's samples: 16 kHz mono
// 32-bit float, channels averaged and resampled by the converter the captures
// use. libsndfile decodes the file, so WAV (also RF64 and extensible), FLAC,
// Ogg Vorbis, Ogg Opus, MP3, AIFF and the other formats it knows are read at
// any sample rate and channel count.
//
// A file that cannot be used is refused with the reason: when it is opened
// (not audio, an unknown encoding, a broken header, a WAV whose data is cut
// short) or, for damage only decoding finds (a cut FLAC or Ogg stream), by
// scan() before any work on the audio starts, or at the latest by next() when
// the damaged part is reached. Not thread-safe: one thread uses a decoder.

#include "audio/AudioFileError.h"
#include "platform/Result.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere {

class AudioFormatConverter;

struct AudioFileFormat {
    std::string container;  // "WAV", "FLAC", "Ogg Vorbis", "MP3", …
    std::string encoding;   // libsndfile's name for the samples, e.g. "Signed 16 bit PCM"
    std::uint32_t sampleRate = 0;
    unsigned channels = 0;
    // The frames the file holds: from its header when the header states them
    // exactly (WAV, FLAC, AIFF), else an estimate (MP3) or nothing (an Ogg
    // stream) until scan() has counted them.
    std::optional<std::uint64_t> frameCount;
    std::optional<std::uint64_t> estimatedFrameCount;

    double durationSeconds() const;
};

class AudioFileDecoder {
public:
    // With `channel`, that channel of the file alone (0 is the first) instead
    // of all of them averaged: one speaker of a two-channel recording.
    static Result<std::unique_ptr<AudioFileDecoder>, AudioFileError> open(
        const std::filesystem::path& path, std::optional<unsigned> channel = std::nullopt);
    ~AudioFileDecoder();
    AudioFileDecoder(const AudioFileDecoder&) = delete;
    AudioFileDecoder& operator=(const AudioFileDecoder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    const AudioFileFormat& format() const { return format_; }
    double durationSeconds() const { return format_.durationSeconds(); }

    // Decodes the whole file once and keeps nothing: finds damage that only
    // decoding shows and makes the frame count exact. Afterwards reading
    // starts again from the beginning.
    Result<void, AudioFileError> scan();

    // The 16 kHz samples of the file's next `seconds`; the samples the
    // resampler still holds come with the last piece. Empty once finished.
    // Values that are not finite numbers become silence.
    Result<std::vector<float>, AudioFileError> next(double seconds);
    bool finished() const { return finished_; }

    struct Handle;

private:
    AudioFileDecoder(std::filesystem::path path, std::unique_ptr<Handle> handle, AudioFileFormat format,
                     std::unique_ptr<AudioFormatConverter> converter, std::optional<unsigned> channel);
    AudioFileError error(AudioFileError::Kind kind, std::string problem) const;
    // Reads up to `frames` interleaved frames; fewer only at the end.
    Result<size_t, AudioFileError> readFrames(std::vector<float>& block, size_t frames);
    Result<void, AudioFileError> checkEnd() const;
    Result<void, AudioFileError> rewind();

    std::filesystem::path path_;
    std::unique_ptr<Handle> handle_;
    AudioFileFormat format_;
    std::unique_ptr<AudioFormatConverter> converter_;
    std::optional<unsigned> channel_;
    std::uint64_t framesRead_ = 0;
    double secondsRequested_ = 0.0;
    bool finished_ = false;
    std::vector<float> block_;
};

}  // namespace quillmere

#pragma once

// Reads RIFF/WAVE audio files as a stream of interleaved 32-bit float frames:
// integer PCM of 8, 16, 24 or 32 bits and IEEE float of 32 or 64 bits, any
// channel count and sample rate, plain or in the extensible format. The header
// is checked completely when the file is opened, so a file that is not WAV, is
// empty or is cut short is refused before any audio is used.

#include "platform/Result.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quillmere {

struct AudioFileError {
    std::filesystem::path path;
    std::string problem;

    std::string description() const { return path.string() + ": " + problem; }
};

struct WavFormat {
    enum class Encoding { integer, floatingPoint };

    Encoding encoding = Encoding::integer;
    unsigned bitsPerSample = 0;
    unsigned channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint64_t frameCount = 0;

    double durationSeconds() const {
        return sampleRate == 0 ? 0.0 : static_cast<double>(frameCount) / static_cast<double>(sampleRate);
    }
};

class WavFileReader {
public:
    static constexpr unsigned kMaxChannels = 32;

    static Result<std::unique_ptr<WavFileReader>, AudioFileError> open(const std::filesystem::path& path);
    ~WavFileReader();
    WavFileReader(const WavFileReader&) = delete;
    WavFileReader& operator=(const WavFileReader&) = delete;

    const WavFormat& format() const { return format_; }
    const std::filesystem::path& path() const { return path_; }

    // The next `frames` frames (fewer at the end, none after it), interleaved,
    // scaled to −1 … 1. Values that are not finite numbers become 0. Fails
    // when the file can no longer be read or turns out shorter than its header.
    Result<std::vector<float>, AudioFileError> read(size_t frames);
    bool atEnd() const { return framesRead_ >= format_.frameCount; }
    std::uint64_t framesRead() const { return framesRead_; }

private:
    WavFileReader(std::filesystem::path path, std::FILE* file, WavFormat format);
    AudioFileError error(std::string problem) const { return {path_, std::move(problem)}; }

    std::filesystem::path path_;
    std::FILE* file_;
    WavFormat format_;
    std::uint64_t framesRead_ = 0;
    std::vector<unsigned char> bytes_;
};

}  // namespace quillmere

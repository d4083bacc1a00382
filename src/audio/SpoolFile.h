#pragma once

// One side of a recording kept on disk while it is recorded: the 16 kHz mono
// samples appended to a FLAC file as they arrive, so that a crash, a kill or
// a power cut leaves the audio that the transcript did not reach yet.
//
// libsndfile hands every encoded FLAC block (4096 samples, a quarter of a
// second) to the kernel at once, so a killed process loses only the block
// being filled; sync() makes what was written survive a power cut too. Such a
// file has no length in its header and may end in half a block; repair()
// makes it whole again. Not thread-safe: one thread uses a writer.

#include "audio/AudioFileError.h"
#include "audio/SndFileHandle.h"
#include "platform/Result.h"
#include "samples/SampleRate.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace quillmere {

class SpoolFileWriter {
public:
    // Creates `path` (which must not exist yet).
    static Result<std::unique_ptr<SpoolFileWriter>, AudioFileError> create(const std::filesystem::path& path);
    // Closes the file; its header then states the length.
    ~SpoolFileWriter();
    SpoolFileWriter(const SpoolFileWriter&) = delete;
    SpoolFileWriter& operator=(const SpoolFileWriter&) = delete;

    Result<void, AudioFileError> append(std::span<const float> samples);
    Result<void, AudioFileError> sync();
    std::uint64_t frames() const { return frames_; }
    const std::filesystem::path& path() const { return path_; }

private:
    SpoolFileWriter(std::filesystem::path path, SndFileHandle file);

    std::filesystem::path path_;
    SndFileHandle file_;
    std::uint64_t frames_ = 0;
};

// Makes a spool that a killed process left readable to the end: keeps every
// sample up to the first block that cannot be decoded (the half-written one
// at its end) and writes the header's length. A file that closed normally is
// left as it is. Returns the samples kept; a file without one (empty, not a
// FLAC file, damaged from its start) is an error.
Result<std::uint64_t, AudioFileError> repairSpoolFile(const std::filesystem::path& path);

// The audio a finished recording keeps: its two spool files joined into one
// two-channel 16 kHz FLAC file, the microphone left and the others right,
// the shorter side (or a missing one) padded with silence. `target` must not
// exist; on failure nothing is left there. Returns the frames written.
Result<std::uint64_t, AudioFileError> joinSpoolFiles(const std::filesystem::path& microphone,
                                                     const std::filesystem::path& others,
                                                     const std::filesystem::path& target);

}  // namespace quillmere

#pragma once

// Why an audio file cannot be used, as one line that names the file.

#include <filesystem>
#include <string>

namespace quillmere {

struct AudioFileError {
    enum class Kind {
        cannotOpen,   // missing, no permission, a folder, not a regular file
        empty,        // zero bytes
        notAudio,     // not in a format the decoder knows
        unsupported,  // a known container with an encoding that cannot be decoded
        damaged,      // the header or the stream is broken
        truncated,    // the file ends before its header says it does
        noAudio,      // a valid file without a single frame
        readFailed,   // the disk or the decoder failed while reading
    };

    Kind kind = Kind::readFailed;
    std::filesystem::path path;
    std::string problem;

    std::string description() const { return path.string() + ": " + problem; }
};

}  // namespace quillmere

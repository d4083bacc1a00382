#pragma once

// What the summarizer checks before it hands a model file to the engine: that
// the file is a complete GGUF file, and that it fits in the memory free now.
// A model that does not fit is refused before loading, with the figures, so
// that a summary never pushes a recording into swap.

#include "platform/Result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quillmere {

struct ModelCheckError {
    enum class Kind {
        missing,   // no file at the path, or not a regular file, or unreadable
        notGguf,   // not a GGUF file, or cut short
        tooLarge,  // needs more memory than is free
    };
    Kind kind = Kind::missing;
    std::string description;
};

struct GgufHeader {
    uint32_t version = 0;
    uint64_t tensorCount = 0;
    uint64_t metadataCount = 0;
    uint64_t fileBytes = 0;
};

// Reads and checks the fixed header of a GGUF file: the magic "GGUF", a
// version the engine reads (2 or 3), tensor and metadata counts that a file
// of this size can hold. A file cut short inside its tensor data passes here;
// the engine finds that when it loads (and the summarizer reports it as a
// file that is not a usable model).
Result<GgufHeader, ModelCheckError> readGgufHeader(const std::filesystem::path& file);

// The memory the engine needs for a model file and a context of
// `contextTokens`: the weights, a key/value cache and working buffers. An
// estimate on the safe side, without reading the model's shape.
uint64_t estimatedModelMemory(uint64_t fileBytes, uint32_t contextTokens);

// MemAvailable of /proc/meminfo (the kernel's estimate of what can be had
// without swapping), in bytes; nullopt when it cannot be read.
std::optional<uint64_t> availableMemory(const std::filesystem::path& meminfo = "/proc/meminfo");

// MemTotal of /proc/meminfo (the computer's memory), in bytes; nullopt when it
// cannot be read.
std::optional<uint64_t> totalMemory(const std::filesystem::path& meminfo = "/proc/meminfo");

// The header check, then the memory check against `available` bytes (the
// check is skipped when that is unknown).
Result<GgufHeader, ModelCheckError> checkModelFile(const std::filesystem::path& file, uint32_t contextTokens,
                                                   std::optional<uint64_t> available);

// "1.2 GB", "512 MB": sizes as the messages show them.
std::string formattedBytes(uint64_t bytes);

}  // namespace quillmere

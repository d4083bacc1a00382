#pragma once

// Writes a ggml Whisper model with random weights and tiny layers, for tests
// of the real whisper.cpp load and decode path. It loads and decodes like a
// real model in milliseconds; its text is meaningless.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace quillmere::testing {

struct TinyWhisperModelOptions {
    int state = 32;  // width of every layer
    int heads = 2;
    int audioLayers = 1;
    int textLayers = 1;
    int textContext = 32;  // decoder positions; whisper.cpp decodes up to half of them per window
    bool halfPrecision = true;
    std::uint32_t seed = 1;
    float weightScale = 0.1f;
};

// Byte offsets into the file, for tests that damage it.
struct TinyWhisperModelLayout {
    std::size_t fileTypeOffset = 0;    // the last header field
    std::size_t filtersOffset = 0;     // mel filter bank dimensions
    std::size_t vocabularyOffset = 0;  // token count
    std::size_t tensorsOffset = 0;     // header of the first weight
};

// The model file's bytes; `layout` (optional) receives the offsets.
std::string tinyWhisperModelBytes(const TinyWhisperModelOptions& options = {},
                                  TinyWhisperModelLayout* layout = nullptr);

// Writes the model to `path`; throws std::runtime_error when it cannot.
void writeTinyWhisperModel(const std::filesystem::path& path, const TinyWhisperModelOptions& options = {});

}  // namespace quillmere::testing

#pragma once

// Checks a ggml Whisper model file before whisper.cpp sees it. whisper.cpp
// trusts the file: a damaged header can make it abort, divide by zero, write
// past a buffer or load a model with uninitialised weights. This walks the
// whole layout (header, mel filters, vocabulary, every tensor header and the
// size of its data) without reading the weights.

#include "platform/Result.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace quillmere {

struct GgmlModelInfo {
    std::int32_t vocabularySize = 0;
    std::int32_t audioContext = 0;
    std::int32_t audioState = 0;
    std::int32_t audioHeads = 0;
    std::int32_t audioLayers = 0;
    std::int32_t textContext = 0;
    std::int32_t textState = 0;
    std::int32_t textHeads = 0;
    std::int32_t textLayers = 0;
    std::int32_t melBands = 0;
    std::int32_t fileType = 0;
    std::int32_t tensorCount = 0;
};

// The model's shape, or why the file cannot be loaded (a short English phrase).
Result<GgmlModelInfo, std::string> inspectGgmlModelFile(const std::filesystem::path& path);

}  // namespace quillmere

#pragma once

// The speech engine this build has: whisper.cpp, or none when it was built
// without it (then every engine fails with a clear reason). The one place
// outside speech/ that knows which.

#include "platform/Result.h"
#include "speech/ModelLibrary.h"
#include "speech/SpeechEngine.h"
#include "speech/TranscriptionError.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quillmere {

class SpeechEngineFactory {
public:
    // Downloads the named models into `modelsDir` (from `modelBaseUrl`, or the
    // public repository when empty) and creates engines from them; with
    // `modelFile`, every model asked for is that one file (--model).
    static std::shared_ptr<SpeechEngineLoader> loader(const std::filesystem::path& modelsDir,
                                                      const std::string& modelBaseUrl,
                                                      const std::optional<std::filesystem::path>& modelFile);
    // An engine on a model file.
    static Result<std::shared_ptr<SpeechEngine>, TranscriptionError> createEngine(const std::filesystem::path& model);
    // The whole-file check a model passes before the engine sees it; empty
    // when there is no engine to check for.
    static ModelLibrary::FileCheck modelFileCheck();
    // The engine's name and version ("whisper.cpp 1.9.1"); none without an engine.
    static std::optional<std::string> version();
};

}  // namespace quillmere

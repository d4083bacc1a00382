/*
 * Chooses at compile time between loaders and engines backed by whisper.cpp and ones whose engines
 * always fail with a reason. With whisper, loader() returns either a loader serving one fixed
 * model file or the downloading WhisperEngineLoader. Both loaders here create engines through
 * createEngine, which wraps WhisperEngine::create or returns the no-engine error. modelFileCheck
 * and version also give an empty result without whisper.
 */
#include "app/SpeechEngineFactory.h"

#include "speech/ModelDownloader.h"

#ifdef QUILLMERE_HAVE_WHISPER
#include "speech/GgmlModelFile.h"
#include "speech/WhisperEngine.h"

#include <whisper.h>
#endif

namespace quillmere {
namespace {

#ifdef QUILLMERE_HAVE_WHISPER
// Every model the application asks for comes from one file (--model).
class FixedModelLoader final : public SpeechEngineLoader {
public:
    explicit FixedModelLoader(std::filesystem::path file) : file_(std::move(file)) {}
    // The model name and the cancel flag are ignored. Progress is reported complete at once, and
    // the fixed file is returned for any name.
    Result<std::filesystem::path, ModelDownloadError> download(const std::string&, const Progress& progress,
                                                               const std::atomic<bool>&) override {
        if (progress) progress(1.0);
        return file_;
    }
    Result<std::shared_ptr<SpeechEngine>, TranscriptionError> createEngine(
        const std::filesystem::path& model) override {
        return SpeechEngineFactory::createEngine(model);
    }

private:
    std::filesystem::path file_;
};
#else
// Built without whisper.cpp: every load fails with a clear reason.
class UnavailableLoader final : public SpeechEngineLoader {
public:
    Result<std::filesystem::path, ModelDownloadError> download(const std::string& name, const Progress&,
                                                               const std::atomic<bool>&) override {
        // The download succeeds with the name as its path, so the failure and its reason come from
        // createEngine.
        return std::filesystem::path(name);
    }
    Result<std::shared_ptr<SpeechEngine>, TranscriptionError> createEngine(
        const std::filesystem::path& model) override {
        return SpeechEngineFactory::createEngine(model);
    }
};
#endif

}  // namespace

// The parameters go unused in the build without whisper, which is why they are marked
// maybe_unused.
std::shared_ptr<SpeechEngineLoader> SpeechEngineFactory::loader(
    [[maybe_unused]] const std::filesystem::path& modelsDir, [[maybe_unused]] const std::string& modelBaseUrl,
    [[maybe_unused]] const std::optional<std::filesystem::path>& modelFile) {
#ifdef QUILLMERE_HAVE_WHISPER
    // A given model file takes precedence over downloading.
    if (modelFile) return std::make_shared<FixedModelLoader>(*modelFile);
    return std::make_shared<WhisperEngineLoader>(ModelDownloader(modelsDir, modelBaseUrl));
#else
    return std::make_shared<UnavailableLoader>();
#endif
}

Result<std::shared_ptr<SpeechEngine>, TranscriptionError> SpeechEngineFactory::createEngine(
    [[maybe_unused]] const std::filesystem::path& model) {
#ifdef QUILLMERE_HAVE_WHISPER
    auto engine = WhisperEngine::create(model);
    // A failed create passes its TranscriptionError on as it is. A success is moved into the
    // shared pointer the loader interface returns.
    if (!engine) return fail(std::move(engine).error());
    return std::shared_ptr<SpeechEngine>(std::move(*engine));
#else
    return fail(TranscriptionError::transcriptionFailed("this build of quillmere has no speech engine (whisper.cpp)"));
#endif
}

ModelLibrary::FileCheck SpeechEngineFactory::modelFileCheck() {
#ifdef QUILLMERE_HAVE_WHISPER
    return [](const std::filesystem::path& file) -> std::optional<std::string> {
        auto inspected = inspectGgmlModelFile(file);
        // The inspection's error text becomes the rejection reason; nullopt means the file passes.
        if (!inspected) return inspected.error();
        return std::nullopt;
    };
#else
    return {};
#endif
}

std::optional<std::string> SpeechEngineFactory::version() {
#ifdef QUILLMERE_HAVE_WHISPER
    return std::string("whisper.cpp ") + whisper_version();
#else
    return std::nullopt;
#endif
}

}  // namespace quillmere

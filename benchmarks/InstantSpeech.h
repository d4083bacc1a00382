#pragma once

// A speech engine that answers at once with a typical chunk of spoken text,
// so that a benchmark measures everything around the recognizer.

#include "speech/SpeechEngine.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace quillmere::bench {

class InstantEngine final : public SpeechEngine {
public:
    Result<std::vector<RecognizedSegment>, TranscriptionError> transcribe(std::span<const float>, const DecodingOptions&,
                                                                    const std::atomic<bool>&) override {
        const int n = ++calls_;
        return std::vector<RecognizedSegment>{"so the plan for number " + std::to_string(n) +
                                        " is that we um review the budget and then the the schedule before we "
                                        "ship it to twenty customers next week"};
    }

private:
    std::atomic<int> calls_{0};
};

// Serves `Engine` for every model name.
template <class Engine = InstantEngine>
class InstantLoader final : public SpeechEngineLoader {
public:
    Result<std::filesystem::path, ModelDownloadError> download(const std::string& name, const Progress&,
                                                               const std::atomic<bool>&) override {
        return std::filesystem::path(name);
    }
    Result<std::shared_ptr<SpeechEngine>, TranscriptionError> createEngine(const std::filesystem::path&) override {
        return std::shared_ptr<SpeechEngine>(std::make_shared<Engine>());
    }
};

}  // namespace quillmere::bench

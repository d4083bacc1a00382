#pragma once

// A speech engine that answers at once with a typical chunk of spoken text,
// so that a benchmark measures everything around the recognizer.

#include "speech/SpeechEngine.h"

#include <atomic>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace quillmere::bench {

class InstantEngine final : public SpeechEngine {
public:
    Result<std::vector<RecognizedSegment>, TranscriptionError> transcribe(std::span<const float>,
                                                                          const DecodingOptions&,
                                                                          const std::atomic<bool>&) override {
        const int n = ++calls_;
        return std::vector<RecognizedSegment>{"so the plan for number " + std::to_string(n) +
                                              " is that we um review the budget and then the the schedule before we "
                                              "ship it to twenty customers next week"};
    }

private:
    std::atomic<int> calls_{0};
};

// The same with the times a recognizer gives: a word every 0.4 s over the
// whole array, ten words a segment, so that attribution and the seams have
// the work of real speech.
class TimedInstantEngine final : public SpeechEngine {
public:
    Result<std::vector<RecognizedSegment>, TranscriptionError> transcribe(std::span<const float> samples,
                                                                          const DecodingOptions&,
                                                                          const std::atomic<bool>&) override {
        static const char* const kWords[] = {"so",     "the", "plan", "is",   "that", "we",   "review", "the",
                                             "budget", "and", "then", "ship", "it",   "next", "week"};
        const double seconds = static_cast<double>(samples.size()) / 16'000.0;
        std::vector<RecognizedSegment> segments;
        size_t n = ++calls_ * 7;
        for (double at = 0.0; at + 0.4 <= seconds; at += 0.4, ++n) {
            if (segments.empty() || segments.back().words.size() == 10) {
                segments.push_back(RecognizedSegment(std::string(), TimeSpan{at, at}));
            }
            auto& segment = segments.back();
            segment.words.push_back({kWords[n % std::size(kWords)], {at, at + 0.35}});
            segment.text += std::string(" ") + kWords[n % std::size(kWords)];
            segment.span->end = at + 0.35;
        }
        return segments;
    }

private:
    std::atomic<size_t> calls_{0};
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

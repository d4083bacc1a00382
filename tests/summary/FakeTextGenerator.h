#pragma once

// A text generator that answers from a function of the request, and keeps
// every request it got.

#include "summary/MeetingSummary.h"

#include <functional>
#include <vector>

namespace quillmere::testing {

class FakeTextGenerator final : public TextGenerator {
public:
    using Answer = std::function<Result<std::string, GenerationError>(const GenerationRequest&)>;
    explicit FakeTextGenerator(Answer answer) : answer_(std::move(answer)) {}

    Result<std::string, GenerationError> generate(const GenerationRequest& request) override {
        requests.push_back(request);
        return answer_(request);
    }

    std::vector<GenerationRequest> requests;

private:
    Answer answer_;
};

}  // namespace quillmere::testing

#pragma once

// What an on-device summary of a meeting is made of, and the one thing it
// needs from a language model: text in, text out.

#include "platform/Result.h"

#include <string>
#include <vector>

namespace quillmere {

// One line of the transcript as the model reads it: when it was said (seconds
// from the start, as the transcript's "[MM:SS]" shows it), by whom, and what.
struct TranscriptLine {
    double time = 0;
    std::string speaker;
    std::string text;

    bool operator==(const TranscriptLine&) const = default;
};

// A decision or an action item, with the time of the transcript line it
// comes from, so that a reader can check it against what was said.
struct SummaryItem {
    std::string text;
    std::string owner;  // who takes the action, when the transcript names one
    double time = 0;

    bool operator==(const SummaryItem&) const = default;
};

struct MeetingSummary {
    std::string overview;
    std::vector<SummaryItem> decisions;
    std::vector<SummaryItem> actionItems;

    bool operator==(const MeetingSummary&) const = default;
};

struct GenerationRequest {
    std::string system;
    std::string user;
};

struct GenerationError {
    // The request does not fit the model's context: send less.
    bool tooLong = false;
    std::string description;
};

class TextGenerator {
public:
    virtual ~TextGenerator() = default;
    virtual Result<std::string, GenerationError> generate(const GenerationRequest& request) = 0;
};

}  // namespace quillmere

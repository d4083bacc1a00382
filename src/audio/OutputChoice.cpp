#include "audio/OutputChoice.h"

#include <algorithm>

namespace quillmere {

namespace {

bool exists(const std::vector<OutputSink>& sinks, std::uint32_t index) {
    return std::any_of(sinks.begin(), sinks.end(), [index](const OutputSink& sink) { return sink.index == index; });
}

void addOnce(std::vector<std::uint32_t>& chosen, std::uint32_t index) {
    if (std::find(chosen.begin(), chosen.end(), index) == chosen.end()) chosen.push_back(index);
}

}  // namespace

OutputChoice chooseOutputs(const std::vector<OutputSink>& sinks, const std::vector<OutputStreamInfo>& streams,
                           const std::string& defaultSink, const CallStreamMatcher& matcher,
                           const std::vector<std::uint32_t>& previousCallSinks, size_t cap) {
    OutputChoice choice;
    if (cap == 0) cap = 1;
    if (matcher) {
        for (const OutputStreamInfo& each : streams) {
            if (exists(sinks, each.sink) && matcher(each.stream)) addOnce(choice.sinks, each.sink);
        }
        if (choice.sinks.empty()) {
            for (std::uint32_t index : previousCallSinks) {
                if (exists(sinks, index)) addOnce(choice.sinks, index);
            }
        }
        if (!choice.sinks.empty()) {
            choice.followsCall = true;
            if (choice.sinks.size() > cap) {
                choice.leftOut = choice.sinks.size() - cap;
                choice.sinks.resize(cap);
            }
            return choice;
        }
    }
    std::vector<const OutputSink*> ordered;
    ordered.reserve(sinks.size());
    for (const OutputSink& sink : sinks) {
        if (!sink.feedsInput) ordered.push_back(&sink);
    }
    std::stable_sort(ordered.begin(), ordered.end(), [&](const OutputSink* a, const OutputSink* b) {
        const auto rank = [&](const OutputSink* sink) { return sink->name == defaultSink ? 0 : sink->playing ? 1 : 2; };
        if (rank(a) != rank(b)) return rank(a) < rank(b);
        return a->index < b->index;
    });
    for (const OutputSink* sink : ordered) {
        if (choice.sinks.size() == cap) {
            ++choice.leftOut;
            continue;
        }
        choice.sinks.push_back(sink->index);
    }
    return choice;
}

std::string describeOutputs(const std::vector<std::string>& descriptions, bool followsCall) {
    constexpr size_t kNamed = 3;
    std::string text;
    for (size_t i = 0; i < descriptions.size() && i < kNamed; ++i) {
        if (i > 0) text += ", ";
        text += descriptions[i];
    }
    if (descriptions.size() > kNamed) text += " and " + std::to_string(descriptions.size() - kNamed) + " more";
    if (followsCall || descriptions.empty()) return text;
    return "All outputs: " + text;
}

}  // namespace quillmere

#pragma once

// Which outputs (sinks) the other side of a call is recorded from: the ones
// the call's own playback streams go to when they can be told apart, else
// every output, mixed (never only the default: a call may play on a headset
// that is not the default).

#include "audio/AudioCapture.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quillmere {

struct OutputSink {
    std::uint32_t index = 0;
    std::string name;
    std::string description;  // what the user knows the device by
    bool playing = false;     // a stream plays to it now
    // Its monitor is the master of an input (a virtual microphone's feed):
    // what plays there is what the user sends, not what they hear.
    bool feedsInput = false;
};

struct OutputStreamInfo {
    std::uint32_t sink = 0;
    AudioPlaybackStream stream;
};

struct OutputChoice {
    std::vector<std::uint32_t> sinks;  // the chosen outputs, in recording order
    bool followsCall = false;          // chosen after the call's streams
    size_t leftOut = 0;                // outputs beyond the cap, not recorded
};

// `previousCallSinks`: the outputs the call played to at the last choice;
// they stay chosen (while they exist) when its streams are gone for a while.
// At most `cap` outputs: the default first, then those playing, then by
// index. Outputs that feed an input are left out of "every output".
OutputChoice chooseOutputs(const std::vector<OutputSink>& sinks, const std::vector<OutputStreamInfo>& streams,
                           const std::string& defaultSink, const CallStreamMatcher& matcher,
                           const std::vector<std::uint32_t>& previousCallSinks, size_t cap);

// How the live panel and the meeting file name the outputs recorded, e.g.
// "Headset", or "All outputs: Speakers, Headset and 3 more".
std::string describeOutputs(const std::vector<std::string>& descriptions, bool followsCall);

}  // namespace quillmere

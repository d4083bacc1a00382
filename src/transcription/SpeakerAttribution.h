#pragma once

// Who said what within one pass. Microphone and system audio are transcribed
// as one mix, so the recognizer's text does not say whose it is; the two
// channels' loudness over each segment's own time span does. A chunk in which
// both sides speak therefore yields text for both, in the order it was said.
//
// Each segment goes to the side the dominance rule picks over the segment's
// span: the microphone when it is clearly audible and louder than the system
// audio by the margin its level calls for, otherwise the system audio. A side
// that is silent during a segment never wins it; when both are (the
// recognizer's times are off), the words' own evidence decides, else the
// segment before. Inside a segment, a run of at least two words lasting half
// a second or more that the other side clearly said (the segment's side
// silent or three times quieter over each word) is split off: the recognizer
// does not always start a segment where the speaker changes. At a segment's
// start or end one such word will do when the segment's side is silent over
// it: a turn that began while the other side was still talking.

#include "model/AudioChannel.h"
#include "samples/ChannelEnergy.h"
#include "speech/RecognizedSpeech.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quillmere {

// A word of a pass on its way to the transcript.
struct ChunkWord {
    std::string text;
    TimeSpan span;       // seconds from the pass's first sample
    size_t segment = 0;  // its segment in the transcript
    AudioChannel channel = AudioChannel::system;
};

// The words of `transcript` when every segment has a time span: a segment
// with word times gives its words, one without gives its text's words spread
// evenly over its span. nullopt when some segment has no times.
std::optional<std::vector<ChunkWord>> chunkWords(const Transcript& transcript);

// Sets each word's channel from the two channels' energy over the pass.
// `fallback` decides where nothing else does (silence on both sides
// throughout).
void attributeSpeakers(std::vector<ChunkWord>& words, const Transcript& transcript, const ChannelEnergy& mic,
                       const ChannelEnergy& system, AudioChannel fallback);

}  // namespace quillmere

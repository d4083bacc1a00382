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
//
// Word times drift at turn ends, so where the sides change the change is
// checked against the channels' energy: a sentence that one side left
// unfinished takes back the words the other side got when the first side's
// audio goes on past its last word (its last words were timed into the next
// turn), and a sentence that starts a turn takes its first words back when
// they went to the side that had already stopped. Where both sides speak at
// once around the change, the words stay as they were judged.
//
// A segment with no speech on either side within a second of its span
// (silence, or a level that never dips as speech does between words: steady
// noise, a held chord; or music over a bass line, whose dips between beats
// are shallow and whose energy lies low) is what the recognizer makes up
// from what is no speech: its words are marked and left out of the transcript.

#include "model/AudioChannel.h"
#include "samples/ChannelEnergy.h"
#include "speech/RecognizedSpeech.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// A word of a pass on its way to the transcript.
struct ChunkWord {
    std::string text;
    TimeSpan span;       // seconds from the pass's first sample
    size_t segment = 0;  // its segment in the transcript
    AudioChannel channel = AudioChannel::system;
    bool fromSilence = false;  // its segment was decoded from audio without speech
};

// The words of `transcript` when every segment has a time span: a segment
// with word times gives its words, one without gives its text's words spread
// evenly over its span. nullopt when some segment has no times.
std::optional<std::vector<ChunkWord>> chunkWords(const Transcript& transcript);

// Sets each word's channel from the two channels' energy over the pass, and
// marks the words of segments decoded from audio without speech. `fallback`
// decides where nothing else does (no energy measured on either side).
void attributeSpeakers(std::vector<ChunkWord>& words, const Transcript& transcript, const ChannelEnergy& mic,
                       const ChannelEnergy& system, AudioChannel fallback);

// Where `side` first leads (audible and dominant over 0.1 s) within
// [from, to) of the pass: the onset of its turn.
std::optional<double> turnOnset(AudioChannel side, double from, double to, const ChannelEnergy& mic,
                                const ChannelEnergy& system);

// Whether a recognized word ends a sentence: its last mark, past closing
// quotes and brackets, is a full stop, question or exclamation mark.
bool endsSentence(std::string_view word);

// Whether a channel holds speech over [start, end): audible, with the dips
// between words and syllables that steady noise lacks, and not music: dips
// shallower than speech's over a bass that holds much of the energy.
bool holdsSpeech(const ChannelEnergy& energy, double start, double end);

}  // namespace quillmere

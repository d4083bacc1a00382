#pragma once

#include "model/AudioChannel.h"
#include "model/SpeakerLabel.h"
#include "model/Uuid.h"

#include <string>

namespace quillmere {

// One utterance. A preview and the final segment that replaces it share `id`;
// equality compares every field.
struct TranscriptSegment {
    Uuid id = Uuid::random();
    double timestamp = 0.0;  // seconds from the start of the meeting
    SpeakerLabel speaker = SpeakerLabel::you();
    std::string text;
    AudioChannel channel = AudioChannel::mic;
    bool isPreview = false;

    bool operator==(const TranscriptSegment&) const = default;
};

// A line the recorder itself puts into the transcript, such as "[audio server
// restarted — 2 s missing]": one bracketed line. The recognizer's own
// bracketed annotations never reach a transcript, so no speech looks like
// this. A notice is neither merged with speech nor cleaned as speech.
inline bool isTranscriptNotice(const TranscriptSegment& segment) {
    const std::string& text = segment.text;
    return text.size() >= 2 && text.front() == '[' && text.back() == ']' && text.find('\n') == std::string::npos &&
           text.find(']') == text.size() - 1;
}

}  // namespace quillmere

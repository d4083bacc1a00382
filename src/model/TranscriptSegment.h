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

}  // namespace quillmere

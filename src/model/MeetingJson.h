#pragma once

// The JSON form of the meeting vocabulary. Absent optionals are left out of the
// written object; when reading, every non-optional key is required and a value
// of the wrong type rejects the whole object. Date-times are ISO 8601 in UTC
// without fractional seconds.

#include "model/Meeting.h"
#include "platform/Result.h"

#include <nlohmann/json.hpp>
#include <string>

namespace quillmere {

struct JsonDecodingError {
    std::string path;     // where in the document, e.g. "segments[2].channel"
    std::string message;  // what is wrong there

    std::string description() const { return path.empty() ? message : path + ": " + message; }
};

template <class T>
using Decoded = Result<T, JsonDecodingError>;

nlohmann::json toJson(AudioChannel channel);
nlohmann::json toJson(const SpeakerLabel& label);
nlohmann::json toJson(const TranscriptSegment& segment);
nlohmann::json toJson(const Meeting& meeting);

Decoded<AudioChannel> audioChannelFromJson(const nlohmann::json& json);
Decoded<SpeakerLabel> speakerLabelFromJson(const nlohmann::json& json);
Decoded<TranscriptSegment> transcriptSegmentFromJson(const nlohmann::json& json);
Decoded<Meeting> meetingFromJson(const nlohmann::json& json);

// Parses text first; malformed or truncated JSON is a decoding error too.
Decoded<Meeting> meetingFromJsonText(std::string_view text);

}  // namespace quillmere

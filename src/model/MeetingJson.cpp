#include "model/MeetingJson.h"

#include "model/DateTimeText.h"
#include "model/FileUrl.h"

#include <array>

namespace quillmere {

namespace {

using nlohmann::json;

// Decoding walks the document with exceptions and turns them into one error
// value at the boundary; the path names where the problem is.
struct DecodeFailure {
    std::string path;
    std::string message;
};

std::string join(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }

std::string typeName(const json& value) { return value.type_name(); }

const json& requireObject(const json& value, const std::string& path) {
    if (!value.is_object()) throw DecodeFailure{path, "expected an object, found " + typeName(value)};
    return value;
}

const json& requireKey(const json& object, const std::string& key, const std::string& path) {
    auto found = object.find(key);
    if (found == object.end()) throw DecodeFailure{path, "missing required key \"" + key + "\""};
    return *found;
}

std::string readString(const json& value, const std::string& path) {
    if (!value.is_string()) throw DecodeFailure{path, "expected a string, found " + typeName(value)};
    return value.get<std::string>();
}

bool readBool(const json& value, const std::string& path) {
    if (!value.is_boolean()) throw DecodeFailure{path, "expected true or false, found " + typeName(value)};
    return value.get<bool>();
}

std::vector<std::string> readStringArray(const json& value, const std::string& path) {
    if (!value.is_array()) throw DecodeFailure{path, "expected an array, found " + typeName(value)};
    std::vector<std::string> out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) out.push_back(readString(value[i], path + "[" + std::to_string(i) + "]"));
    return out;
}

Uuid readUuid(const json& value, const std::string& path) {
    auto parsed = Uuid::parse(readString(value, path));
    if (!parsed) throw DecodeFailure{path, "expected a UUID string"};
    return *parsed;
}

DateTime readDate(const json& value, const std::string& path) {
    auto parsed = parseISO8601(readString(value, path));
    if (!parsed) throw DecodeFailure{path, "expected an ISO 8601 date-time"};
    return *parsed;
}

// Optional keys: absent (or null, as other JSON writers may put it) yields
// nullopt; anything else must hold the right type.
template <class Read>
auto readOptional(const json& object, const std::string& key, const std::string& path, Read read)
    -> std::optional<decltype(read(object, path))> {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    return read(*found, join(path, key));
}

AudioChannel decodeChannel(const json& value, const std::string& path) {
    auto channel = audioChannelFromRawValue(readString(value, path));
    if (!channel) throw DecodeFailure{path, "unknown channel \"" + value.get<std::string>() + "\""};
    return *channel;
}

SpeakerLabel decodeSpeaker(const json& value, const std::string& path) {
    requireObject(value, path);
    static constexpr std::array<const char*, 4> kCases{"you", "named", "unknown", "others"};
    const char* found = nullptr;
    int count = 0;
    for (const char* name : kCases) {
        if (value.contains(name)) {
            found = name;
            ++count;
        }
    }
    if (count != 1) throw DecodeFailure{path, "Invalid number of keys found, expected one."};
    const std::string caseName(found);
    const std::string innerPath = join(path, caseName);
    const json& inner = requireObject(value.at(caseName), innerPath);
    if (caseName == "you") return SpeakerLabel::you();
    if (caseName == "others") return SpeakerLabel::others();
    const json& payload = requireKey(inner, "_0", innerPath);
    if (caseName == "named") return SpeakerLabel::named(readString(payload, join(innerPath, "_0")));
    if (!payload.is_number_integer()) {
        throw DecodeFailure{join(innerPath, "_0"), "expected an integer, found " + typeName(payload)};
    }
    return SpeakerLabel::unknown(payload.get<std::int64_t>());
}

TranscriptSegment decodeSegment(const json& value, const std::string& path) {
    requireObject(value, path);
    TranscriptSegment segment;
    segment.id = readUuid(requireKey(value, "id", path), join(path, "id"));
    const json& timestamp = requireKey(value, "timestamp", path);
    if (!timestamp.is_number()) {
        throw DecodeFailure{join(path, "timestamp"), "expected a number, found " + typeName(timestamp)};
    }
    segment.timestamp = timestamp.get<double>();
    segment.speaker = decodeSpeaker(requireKey(value, "speaker", path), join(path, "speaker"));
    segment.text = readString(requireKey(value, "text", path), join(path, "text"));
    segment.channel = decodeChannel(requireKey(value, "channel", path), join(path, "channel"));
    segment.isPreview = readBool(requireKey(value, "isPreview", path), join(path, "isPreview"));
    return segment;
}

Meeting decodeMeeting(const json& value, const std::string& path) {
    requireObject(value, path);
    Meeting meeting;
    meeting.id = readUuid(requireKey(value, "id", path), join(path, "id"));
    meeting.title = readString(requireKey(value, "title", path), join(path, "title"));
    meeting.startTime = readDate(requireKey(value, "startTime", path), join(path, "startTime"));
    meeting.endTime = readOptional(value, "endTime", path, readDate);
    meeting.attendees = readStringArray(requireKey(value, "attendees", path), join(path, "attendees"));
    meeting.calendarName = readOptional(value, "calendarName", path, readString);
    meeting.meetingApp = readOptional(value, "meetingApp", path, readString);
    meeting.otherSideSource = readOptional(value, "otherSideSource", path, readString);
    meeting.language = readOptional(value, "language", path, readString);
    meeting.translatedToEnglish = readOptional(value, "translatedToEnglish", path, readBool).value_or(false);
    const json& segments = requireKey(value, "segments", path);
    const std::string segmentsPath = join(path, "segments");
    if (!segments.is_array()) throw DecodeFailure{segmentsPath, "expected an array, found " + typeName(segments)};
    meeting.segments.reserve(segments.size());
    for (size_t i = 0; i < segments.size(); ++i) {
        meeting.segments.push_back(decodeSegment(segments[i], segmentsPath + "[" + std::to_string(i) + "]"));
    }
    meeting.notes = readString(requireKey(value, "notes", path), join(path, "notes"));
    meeting.tags = readStringArray(requireKey(value, "tags", path), join(path, "tags"));
    meeting.outputPath = readOptional(value, "outputPath", path, [](const json& url, const std::string& urlPath) {
        auto parsed = pathFromFileUrl(readString(url, urlPath));
        if (!parsed) throw DecodeFailure{urlPath, "expected an absolute file URL"};
        return *parsed;
    });
    return meeting;
}

template <class T, class Decode>
Decoded<T> decodeAtBoundary(const json& value, Decode decode) {
    try {
        return decode(value, std::string());
    } catch (const DecodeFailure& failure) {
        return fail(JsonDecodingError{failure.path, failure.message});
    } catch (const json::exception& error) {
        return fail(JsonDecodingError{"", error.what()});
    }
}

}  // namespace

json toJson(AudioChannel channel) { return std::string(rawValue(channel)); }

json toJson(const SpeakerLabel& label) {
    json payload = json::object();
    if (const auto* named = label.asNamed()) payload["_0"] = named->name;
    if (const auto* unknown = label.asUnknown()) payload["_0"] = unknown->number;
    static constexpr std::array<const char*, 4> kCases{"you", "named", "unknown", "others"};
    return json{{kCases[label.caseIndex()], payload}};
}

json toJson(const TranscriptSegment& segment) {
    return json{{"id", segment.id.toString()},        {"timestamp", segment.timestamp},
                {"speaker", toJson(segment.speaker)}, {"text", segment.text},
                {"channel", toJson(segment.channel)}, {"isPreview", segment.isPreview}};
}

json toJson(const Meeting& meeting) {
    json segments = json::array();
    for (const auto& segment : meeting.segments) segments.push_back(toJson(segment));
    json object{{"id", meeting.id.toString()},
                {"title", meeting.title},
                {"startTime", formatISO8601(meeting.startTime)},
                {"attendees", meeting.attendees},
                {"segments", std::move(segments)},
                {"notes", meeting.notes},
                {"tags", meeting.tags}};
    if (meeting.endTime) object["endTime"] = formatISO8601(*meeting.endTime);
    if (meeting.calendarName) object["calendarName"] = *meeting.calendarName;
    if (meeting.meetingApp) object["meetingApp"] = *meeting.meetingApp;
    if (meeting.otherSideSource) object["otherSideSource"] = *meeting.otherSideSource;
    if (meeting.language) object["language"] = *meeting.language;
    if (meeting.translatedToEnglish) object["translatedToEnglish"] = true;
    if (meeting.outputPath) object["outputPath"] = fileUrlFromPath(*meeting.outputPath);
    return object;
}

Decoded<AudioChannel> audioChannelFromJson(const json& value) {
    return decodeAtBoundary<AudioChannel>(value, decodeChannel);
}
Decoded<SpeakerLabel> speakerLabelFromJson(const json& value) {
    return decodeAtBoundary<SpeakerLabel>(value, decodeSpeaker);
}
Decoded<TranscriptSegment> transcriptSegmentFromJson(const json& value) {
    return decodeAtBoundary<TranscriptSegment>(value, decodeSegment);
}
Decoded<Meeting> meetingFromJson(const json& value) { return decodeAtBoundary<Meeting>(value, decodeMeeting); }

Decoded<Meeting> meetingFromJsonText(std::string_view text) {
    json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return fail(JsonDecodingError{"", "not valid JSON (malformed or truncated)"});
    return meetingFromJson(parsed);
}

}  // namespace quillmere

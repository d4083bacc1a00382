/*
 * Turns an HTTP method, target and optional body into an HTTPAPIResponse, a status with a JSON
 * body, and writes responses out as HTTP/1.1 bytes. routeHTTPAPIRequest matches the method and
 * then an exact path or prefix, and hands the rest of the target to a handler in the anonymous
 * namespace. Each handler reads from or acts on HTTPAPIHost, checking the recording state an
 * action needs before calling it, and reports refusals through httpAPIError. Meetings are named by
 * their file id, the file stem escaped when it is not UTF-8. findMeeting resolves an id for
 * reading and summarizing, while deletion needs the whole id. The percent-encoding and
 * query-string helpers are shared by the search, list and meeting handlers.
 */
#include "api/HTTPAPIRouter.h"

#include "model/DateTimeText.h"
#include "model/DurationText.h"
#include "model/Language.h"
#include "platform/FileSystem.h"
#include "platform/Utf8Text.h"
#include "search/SearchReader.h"
#include "transcripts/TranscriptMarkdown.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

namespace quillmere {
namespace {

using nlohmann::json;

// ICU lowercasing with the root locale works on any Unicode text, for example "ÄBC" to "äbc", and
// gives the same result whatever the user's locale.
std::string lowercased(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

// substr clamps at the text's end, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Dereferences outputPath without checking; every caller checks for a path first.
std::string fileStem(const Meeting& meeting) { return meeting.outputPath->stem().string(); }

std::string_view outcomeName(RecordingOutcome::Kind kind) {
    switch (kind) {
    case RecordingOutcome::Kind::saved: return "saved";
    case RecordingOutcome::Kind::notSaved: return "notSaved";
    case RecordingOutcome::Kind::empty: return "empty";
    }
    // Reached only for a value outside the enumerators.
    return "empty";
}

// Every outcome has meetingId and outcome. A saved one adds file when it is known, a notSaved one
// adds error and keptForRecovery, and an empty one adds nothing.
json outcomeBody(const RecordingOutcome& outcome) {
    json body = {{"meetingId", outcome.meetingId.toString()}, {"outcome", std::string(outcomeName(outcome.kind))}};
    switch (outcome.kind) {
    case RecordingOutcome::Kind::saved:
        if (outcome.file) body["file"] = outcome.file->string();
        break;
    case RecordingOutcome::Kind::notSaved:
        body["error"] = outcome.error;
        body["keptForRecovery"] = outcome.keptForRecovery;
        break;
    case RecordingOutcome::Kind::empty: break;
    }
    return body;
}

std::string speakerText(const SpeakerLabel& speaker) { return speaker.displayName(); }

// Optional parts appear only when the host reports them. warnings is always present, possibly as
// an empty array, and elapsedTime appears only alongside currentMeeting.
json statusBody(HTTPAPIHost& host) {
    json body = json::object();
    body["recordingState"] = std::string(toString(host.recordingState()));
    body["isModelLoaded"] = host.isModelLoaded();
    if (auto notice = host.modelNotice()) body["modelNotice"] = *notice;
    if (auto improving = host.transcriptImprovement()) body["improvingTranscript"] = {{"progress", *improving}};
    if (auto summaries = host.summaryActivity()) {
        // The waiting count is always given; the per-meeting progress appears only while a meeting
        // is being summarized, so a queue held back with nothing running shows just the count.
        json summarizing = {{"waiting", summaries->waiting}};
        if (!summaries->meeting.empty()) {
            summarizing["meeting"] = summaries->meeting;
            summarizing["partsDone"] = summaries->partsDone;
            summarizing["partsTotal"] = summaries->partsTotal;
            summarizing["waitingForRecording"] = summaries->waitingForRecording;
        }
        body["summarizing"] = std::move(summarizing);
    }
    body["warnings"] = host.warnings();
    if (auto error = host.lastError()) body["lastError"] = *error;
    if (auto outcome = host.lastRecordingOutcome()) body["lastRecording"] = outcomeBody(*outcome);
    if (auto meeting = host.currentMeeting()) {
        body["currentMeeting"] = {{"title", meeting->title}, {"startTime", formatISO8601(meeting->startTime)}};
        // Where the other side is recorded from ("Headset", "All outputs: …").
        if (meeting->otherSideSource && !meeting->otherSideSource->empty()) {
            body["currentMeeting"]["otherSide"] = *meeting->otherSideSource;
        }
        body["elapsedTime"] = host.formattedElapsedTime();
    }
    return body;
}

// A whole number of at most nine digits; nullopt for anything else.
std::optional<size_t> wholeNumber(std::string_view text) {
    // Nine digits keep the value below 10^9, so neither this sum nor offset + limit in meetingList
    // can overflow. "007" gives 7, while "", "-1" and "1e3" give nullopt.
    if (text.empty() || text.size() > 9) return std::nullopt;
    size_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<size_t>(c - '0');
    }
    return value;
}

// One page of every meeting: "?offset=&limit=" (both optional; the first
// kDefaultMeetingPage, the recent list, without them). "total" counts them all.
HTTPAPIResponse meetingList(HTTPAPIHost& host, std::string_view query) {
    size_t offset = 0;
    size_t limit = kDefaultMeetingPage;
    // Splits on '&', then on the first '='. Unknown names are ignored, a repeated name keeps its
    // last value, and "offset" with no '=' has an empty value, which wholeNumber rejects with 400.
    while (!query.empty()) {
        const size_t end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        const size_t equals = pair.find('=');
        const std::string_view name = pair.substr(0, equals);
        const std::string_view value = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        if (name == "offset" || name == "limit") {
            const auto number = wholeNumber(value);
            if (!number) return httpAPIError(400, "'" + std::string(name) + "' must be a whole number");
            if (name == "offset") {
                offset = *number;
            } else if (*number < 1 || *number > kMaxMeetingPage) {
                return httpAPIError(400, "'limit' must be from 1 to " + std::to_string(kMaxMeetingPage));
            } else {
                limit = *number;
            }
        }
    }
    // Reads the whole list and slices it. With 45 meetings, offset 40 and limit 20 give entries 40
    // to 44 and total 45, and an offset past the end gives an empty array rather than an error.
    const std::vector<Meeting> all = host.meetings();
    json meetings = json::array();
    for (size_t i = offset; i < all.size() && i < offset + limit; ++i) {
        const Meeting& meeting = all[i];
        json entry = {{"title", meeting.title},
                      {"date", formatISO8601(meeting.startTime)},
                      {"duration", meetingDurationText(meeting)}};
        // Meetings without a file get neither a filename nor an id, since neither can be derived.
        if (meeting.outputPath) {
            entry["filename"] = toValidUtf8(fileStem(meeting));
            entry["id"] = meetingFileId(meeting);
        }
        meetings.push_back(std::move(entry));
    }
    return {200, {{"meetings", std::move(meetings)}, {"total", all.size()}, {"offset", offset}, {"limit", limit}}};
}

struct FoundMeeting {
    Meeting meeting;
    std::string fileText;
};

// The meeting and its file text, or the 404 answer.
std::optional<FoundMeeting> lookUpMeeting(HTTPAPIHost& host, std::string_view rawIdentifier,
                                          HTTPAPIResponse& notFound) {
    // A broken escape or a result that is not UTF-8 gets the plain 404, without echoing the bad
    // text.
    const std::optional<std::string> decoded = percentDecode(rawIdentifier);
    // Every name begins with the empty text: a script whose variable came out
    // empty would otherwise read whichever meeting is newest.
    if (!decoded || decoded->empty()) {
        notFound = httpAPIError(404, "Meeting not found");
        return std::nullopt;
    }
    const std::string& identifier = *decoded;
    const auto meetings = host.meetings();
    const Meeting* meeting = findMeeting(identifier, meetings);
    if (meeting != nullptr && meeting->outputPath) {
        // The file must be readable and valid UTF-8; a match that fails either check gets the same
        // 404 as no match.
        auto text = readFile(*meeting->outputPath);
        if (text.ok() && isValidUtf8(*text)) return FoundMeeting{*meeting, std::move(*text)};
    }
    notFound = httpAPIError(404, "Meeting '" + identifier + "' not found");
    return std::nullopt;
}

// content is the meeting's whole file text, already checked to be UTF-8.
HTTPAPIResponse oneMeeting(HTTPAPIHost& host, std::string_view identifier) {
    HTTPAPIResponse notFound;
    auto found = lookUpMeeting(host, identifier, notFound);
    if (!found) return notFound;
    return {200,
            {{"title", found->meeting.title},
             {"date", formatISO8601(found->meeting.startTime)},
             {"duration", meetingDurationText(found->meeting)},
             {"content", std::move(found->fileText)}}};
}

// A Meeting holding only the hit's file is built so that meetingFileId gives the same id the
// meeting list shows.
json searchHitBody(const SearchHit& hit) {
    Meeting meeting;
    meeting.outputPath = hit.file;
    json parts = json::array();
    for (const auto& part : hit.snippet) parts.push_back({{"text", part.text}, {"match", part.match}});
    json entry = {{"id", meetingFileId(meeting)},
                  {"filename", toValidUtf8(hit.file.stem().string())},
                  {"title", hit.title},
                  {"date", formatISO8601(hit.date)},
                  {"field", std::string(toString(hit.field))},
                  {"snippet", markedSnippet(hit.snippet, "", "")},
                  {"snippetParts", std::move(parts)}};
    if (hit.segment) entry["segment"] = *hit.segment;
    if (hit.time) entry["time"] = *hit.time;
    if (hit.speaker) entry["speaker"] = *hit.speaker;
    return entry;
}

HTTPAPIResponse searchAnswer(HTTPAPIHost& host, const std::string& text, size_t limit) {
    auto hits = host.search(text, limit);
    // A host without search returns its default error here, so clients get 503 rather than 404.
    if (!hits) return httpAPIError(503, hits.error().message);
    return {200, searchResultsBody(text, *hits)};
}

// Below 1 is refused and above SearchReader::kMaxLimit is clamped: 0 gives nullopt, 1000000 gives
// kMaxLimit.
std::optional<size_t> searchLimit(std::int64_t number) {
    if (number < 1) return std::nullopt;
    return static_cast<size_t>(std::min<std::int64_t>(number, static_cast<std::int64_t>(SearchReader::kMaxLimit)));
}

// GET /api/v1/search?q=TEXT[&limit=N]: whatever the text holds, it is only
// looked for, never read as query syntax.
HTTPAPIResponse search(HTTPAPIHost& host, std::string_view queryString) {
    bool malformed = false;
    const auto text = queryParameter(queryString, "q", malformed);
    // malformed is set only when q is present but its escapes or UTF-8 are broken; an absent q
    // falls to the next check with its own message. A bare /api/v1/search arrives here with an
    // empty query and gets that second 400.
    if (malformed) return httpAPIError(400, "The search text is not valid UTF-8 or its escapes are broken");
    if (!text) return httpAPIError(400, "Give the text to search for as ?q=");
    size_t limit = kDefaultSearchLimit;
    // The flag is still false here, because a true value returned above.
    const auto asked = queryParameter(queryString, "limit", malformed);
    if (malformed) return httpAPIError(400, "limit must be a positive whole number");
    if (asked) {
        // A sign is accepted at parsing, so "-5" fails in searchLimit rather than here.
        const auto number = parseInteger(*asked);
        const auto checked = number ? searchLimit(*number) : std::nullopt;
        if (!checked) return httpAPIError(400, "limit must be a positive whole number");
        limit = *checked;
    }
    return searchAnswer(host, *text, limit);
}

// POST /api/v1/search {"q": TEXT, "limit": N}: the same for text too long
// for a request line.
HTTPAPIResponse searchPosted(HTTPAPIHost& host, const std::optional<std::string>& body) {
    // Parsing without exceptions turns invalid JSON into a value that is not an object, so it gets
    // the same 400 as a missing q.
    const json request = body ? json::parse(*body, nullptr, false) : json();
    if (!request.is_object() || !request.contains("q") || !request["q"].is_string()) {
        return httpAPIError(400, "Send {\"q\": \"text to search for\"}");
    }
    size_t limit = kDefaultSearchLimit;
    if (request.contains("limit")) {
        const auto checked =
            request["limit"].is_number_integer() ? searchLimit(request["limit"].get<std::int64_t>()) : std::nullopt;
        if (!checked) return httpAPIError(400, "limit must be a positive whole number");
        limit = *checked;
    }
    return searchAnswer(host, request["q"].get<std::string>(), limit);
}

// Uses no prefix or title matching: the decoded text must equal a meeting's file id, compared
// case-insensitively.
HTTPAPIResponse deleteMeeting(HTTPAPIHost& host, std::string_view rawIdentifier) {
    const std::optional<std::string> decoded = percentDecode(rawIdentifier);
    const auto meetings = host.meetings();
    // Only a whole file id deletes: a part of a title could name another meeting than meant.
    const Meeting* meeting = nullptr;
    if (decoded && !decoded->empty()) {
        const std::string wanted = lowercased(*decoded);
        for (const auto& candidate : meetings) {
            if (candidate.outputPath && lowercased(meetingFileId(candidate)) == wanted) {
                meeting = &candidate;
                break;
            }
        }
    }
    if (meeting == nullptr) {
        // An undecodable identifier shows as empty in the message.
        return httpAPIError(404, "Meeting '" + decoded.value_or(std::string()) +
                                     "' not found; give its id as the meeting list shows it");
    }
    // Only the meeting whose file the current recording writes is protected; other meetings can be
    // trashed during a recording.
    if (host.recordingState() != RecordingState::idle) {
        const auto current = host.currentMeeting();
        if (current && current->outputPath && *current->outputPath == *meeting->outputPath) {
            return httpAPIError(409, "\"" + meeting->title + "\" is being recorded; stop the recording first");
        }
    }
    // The host returns a reason only on refusal or failure; nullopt means the file was moved.
    if (auto failure = host.moveMeetingToTrash(*meeting)) return httpAPIError(409, *failure);
    return {200, {{"message", "Moved to the trash"}, {"title", meeting->title}, {"id", meetingFileId(*meeting)}}};
}

// Makes no summary itself: it returns the prompt text built from the meeting's file for the caller
// to use.
HTTPAPIResponse summarize(HTTPAPIHost& host, std::string_view identifier) {
    HTTPAPIResponse notFound;
    auto found = lookUpMeeting(host, identifier, notFound);
    if (!found) return notFound;
    return {200, {{"content", summarizationPrompt(found->meeting, found->fileText)}}};
}

HTTPAPIResponse current(HTTPAPIHost& host) {
    if (host.recordingState() == RecordingState::idle) return httpAPIError(409, "No active recording");
    // Called on every request, before the segments are read, so each poll tells the host that a
    // client still wants the live transcript.
    host.liveTranscriptRequested();
    const auto meeting = host.currentMeeting();
    json segments = json::array();
    for (const auto& segment : host.liveSegments()) {
        segments.push_back({{"timestamp", formattedDuration(segment.timestamp, true)},
                            {"speaker", speakerText(segment.speaker)},
                            {"text", segment.text},
                            {"channel", segment.channel == AudioChannel::system ? "system" : "mic"}});
    }
    // A recording with no current meeting is shown as "Untitled".
    return {200,
            {{"title", meeting ? meeting->title : std::string("Untitled")},
             {"elapsedTime", host.formattedElapsedTime()},
             {"segments", std::move(segments)},
             {"notes", host.meetingNotes()}}};
}

// A missing body, invalid JSON and non-object JSON all give nullopt, which handlers treat as "no
// fields given".
std::optional<json> jsonObjectBody(const std::optional<std::string>& body) {
    if (!body) return std::nullopt;
    json parsed = json::parse(*body, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) return std::nullopt;
    return parsed;
}

HTTPAPIResponse start(HTTPAPIHost& host, const std::optional<std::string>& body) {
    std::string title;
    std::optional<std::string> language;
    // The body is optional: without it, or with a non-string title, the title is empty. A JSON
    // null language counts as absent.
    if (auto object = jsonObjectBody(body)) {
        auto member = object->find("title");
        if (member != object->end() && member->is_string()) title = member->get<std::string>();
        // A language the recording cannot be in is refused, never ignored.
        if (auto given = object->find("language"); given != object->end() && !given->is_null()) {
            // The body is checked before the recording state, so a bad language gets 400 even
            // while recording.
            if (!given->is_string()) return httpAPIError(400, "\"language\" must be a string: auto or a language code");
            auto choice = parseLanguageChoice(given->get<std::string>());
            if (!choice) return httpAPIError(400, choice.error());
            language = *choice;
        }
    }
    // State comes before the model: a running recording gets 409 even if the model is unloaded.
    if (host.recordingState() != RecordingState::idle) return httpAPIError(409, "Already recording");
    if (!host.isModelLoaded()) return httpAPIError(503, "Model not loaded yet");
    json answer = {{"message", "Recording started"}, {"title", title}};
    if (language) {
        host.startRecordingInLanguage(title, *language);
        answer["language"] = *language;
    } else {
        host.startRecording(title);
    }
    return {200, std::move(answer)};
}

HTTPAPIResponse stop(HTTPAPIHost& host) {
    const auto state = host.recordingState();
    if (state != RecordingState::recording && state != RecordingState::paused) {
        return httpAPIError(409, "Not recording");
    }
    // The file is written after this answer: the caller follows the meeting
    // in the status answer until its outcome is there.
    const auto meeting = host.currentMeeting();
    host.stopRecording();
    json answer = {{"message", "Recording stopped"}};
    if (meeting) answer["meetingId"] = meeting->id.toString();
    return {200, std::move(answer)};
}

HTTPAPIResponse pause(HTTPAPIHost& host) {
    // A paused recording is refused here; resuming is a separate route.
    if (host.recordingState() != RecordingState::recording) return httpAPIError(409, "Not recording");
    host.pauseRecording();
    return {200, {{"message", "Recording paused"}}};
}

HTTPAPIResponse resume(HTTPAPIHost& host) {
    if (host.recordingState() != RecordingState::paused) return httpAPIError(409, "Not paused");
    host.resumeRecording();
    return {200, {{"message", "Recording resumed"}}};
}

HTTPAPIResponse toggleWindow(HTTPAPIHost& host) {
    const std::optional<bool> visible = host.toggleWindow();
    // nullopt from the host means there is no window at all, which is reported as a conflict
    // rather than a failure.
    if (!visible) return httpAPIError(409, "No window: Quillmere runs without a display");
    return {200, {{"message", *visible ? "Window shown" : "Window hidden"}, {"visible", *visible}}};
}

HTTPAPIResponse showWindow(HTTPAPIHost& host) {
    if (!host.showWindow()) return httpAPIError(409, "No window: Quillmere runs without a display");
    return {200, {{"message", "Window shown"}, {"visible", true}}};
}

HTTPAPIResponse addNote(HTTPAPIHost& host, const std::optional<std::string>& body) {
    // The idle check comes first, so a bad body sent while idle gets 409, not 400.
    if (host.recordingState() == RecordingState::idle) return httpAPIError(409, "No active recording");
    if (auto object = jsonObjectBody(body)) {
        auto member = object->find("text");
        // A missing, non-string or empty text all fall through to the 400 at the end.
        if (member != object->end() && member->is_string() && !member->get_ref<const std::string&>().empty()) {
            const auto& text = member->get_ref<const std::string&>();
            if (text.size() > kMaxNoteBytes) {
                return httpAPIError(413, "Note too long: one note may hold at most 1 MB");
            }
            const size_t held = host.meetingNotes().size();
            // The newline that appendMeetingNote puts between old and new notes is counted: with
            // 10 bytes held, a 5-byte note makes 16.
            if (held + (held > 0 ? 1 : 0) + text.size() > kMaxMeetingNotesBytes) {
                return httpAPIError(413, "Notes full: a meeting's notes may hold at most 10 MB in all");
            }
            host.appendMeetingNote(text);
            return {200, {{"message", "Note added"}}};
        }
    }
    return httpAPIError(400, "Missing 'text' in request body");
}

// -1 marks a character that is not a hex digit; percentDecode rejects the escape on it.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string_view trimmedWhitespace(std::string_view text) {
    // The file text was checked to be UTF-8 before it got here.
    return trimWhitespaceAndNewlines(text);
}

}  // namespace

// POST /api/v1/meetings/{id}/summarize: the meeting waits for its summary.
HTTPAPIResponse summarizeMeeting(HTTPAPIHost& host, std::string_view identifier) {
    HTTPAPIResponse notFound;
    auto found = lookUpMeeting(host, identifier, notFound);
    if (!found) return notFound;
    const Meeting& meeting = found->meeting;
    if (!transcriptBodyStart(found->fileText)) {
        return httpAPIError(409, "\"" + meeting.title + "\" has no transcript to summarize");
    }
    if (host.recordingState() != RecordingState::idle) {
        const auto current = host.currentMeeting();
        // Compares the optional paths directly, so two meetings without files would count as
        // equal.
        if (current && current->outputPath && current->outputPath == meeting.outputPath) {
            return httpAPIError(409, "\"" + meeting.title + "\" is being recorded; stop the recording first");
        }
    }
    auto position = host.summarizeMeeting(meeting);
    if (!position) return httpAPIError(409, position.error());
    return {202,
            {{"message", *position == 1 ? "Summarizing" : "Waiting for its summary"},
             {"title", meeting.title},
             {"id", meetingFileId(meeting)},
             {"position", *position}}};
}

HTTPAPIResponse httpAPIError(int status, std::string message) { return {status, {{"error", std::move(message)}}}; }

// Query strings are split off only for search and the meeting list, so another target with "?"
// gets 404. 17 is the length of "/api/v1/meetings?".
HTTPAPIResponse routeHTTPAPIRequest(HTTPAPIHost& host, std::string_view method, std::string_view target,
                                    const std::optional<std::string>& body) {
    constexpr std::string_view meetingsPrefix = "/api/v1/meetings/";
    constexpr std::string_view summarizePrefix = "/api/v1/summarize/";
    constexpr std::string_view summarizeSuffix = "/summarize";
    if (method == "GET") {
        if (target == "/api/v1/status") return {200, statusBody(host)};
        if (target == "/api/v1/search") return search(host, "");
        if (startsWith(target, "/api/v1/search?"))
            return search(host, target.substr(std::string_view("/api/v1/search?").size()));
        if (target == "/api/v1/meetings") return meetingList(host, {});
        if (startsWith(target, "/api/v1/meetings?")) return meetingList(host, target.substr(17));
        // A GET never summarizes: a target like /api/v1/meetings/x/summarize is looked up as the
        // meeting "x/summarize".
        if (startsWith(target, meetingsPrefix)) return oneMeeting(host, target.substr(meetingsPrefix.size()));
        if (target == "/api/v1/current") return current(host);
        if (startsWith(target, summarizePrefix)) return summarize(host, target.substr(summarizePrefix.size()));
    } else if (method == "POST") {
        if (target == "/api/v1/start") return start(host, body);
        if (target == "/api/v1/stop") return stop(host);
        if (target == "/api/v1/pause") return pause(host);
        if (target == "/api/v1/resume") return resume(host);
        if (target == "/api/v1/window/toggle") return toggleWindow(host);
        if (target == "/api/v1/window/show") return showWindow(host);
        if (target == "/api/v1/notes") return addNote(host, body);
        if (target == "/api/v1/search") return searchPosted(host, body);
        if (startsWith(target, meetingsPrefix) && target.ends_with(summarizeSuffix)) {
            // The identifier lies between the prefix and the suffix:
            // "/api/v1/meetings/Standup/summarize" gives "Standup".
            const std::string_view identifier =
                target.substr(meetingsPrefix.size(), target.size() - meetingsPrefix.size() - summarizeSuffix.size());
            return summarizeMeeting(host, identifier);
        }
    } else if (method == "DELETE") {
        if (startsWith(target, meetingsPrefix)) return deleteMeeting(host, target.substr(meetingsPrefix.size()));
    }
    // The message repeats the method and target so a caller can see which combination is unknown.
    return httpAPIError(404, "Not found: " + std::string(method) + " " + std::string(target));
}

std::string_view httpReasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 415: return "Unsupported Media Type";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // Any status not listed, including ones handlers return, gets the phrase "Error".
    default: return "Error";
    }
}

std::string httpAPIJsonText(const nlohmann::json& body) {
    // Text that is not UTF-8 (a file name, a title read from one) is shown
    // with replacement characters rather than failing the whole answer.
    const std::string text = body.dump(-1, ' ', false, json::error_handler_t::replace);
    // Outside strings JSON has no '/', so every one here is inside a string.
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        // JSON reads "\/" as "/", so "a/b" goes out as "a\/b" and clients still decode "a/b".
        if (c == '/') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// Content-Length counts the escaped body's bytes, and Connection: close matches clients that read
// until the server closes.
std::string httpAPIResponseBytes(const HTTPAPIResponse& response) {
    const std::string body = httpAPIJsonText(response.body);
    std::string bytes;
    bytes.reserve(body.size() + 128);
    bytes += "HTTP/1.1 ";
    bytes += std::to_string(response.status);
    bytes += ' ';
    bytes += httpReasonPhrase(response.status);
    bytes += "\r\nContent-Type: application/json\r\nContent-Length: ";
    bytes += std::to_string(body.size());
    bytes += "\r\nConnection: close\r\n\r\n";
    bytes += body;
    return bytes;
}

// Unreserved characters pass through; every other byte becomes %XX in uppercase hex, so a space
// gives "%20" and "é" gives "%C3%A9".
std::string percentEncoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// '+' is not touched here; queryParameter turns it into a space first.
std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // An escape needs two more characters: "ab%4" ends in nullopt.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // Escapes can produce any byte, so the finished text must be valid UTF-8: "%FF" alone gives
    // nullopt.
    if (!isValidUtf8(out)) return std::nullopt;
    return out;
}

json searchResultsBody(std::string_view query, const std::vector<SearchHit>& hits) {
    json results = json::array();
    for (const auto& hit : hits) results.push_back(searchHitBody(hit));
    return {{"query", std::string(query)}, {"results", std::move(results)}};
}

// The first pair with the name wins. A name without '=' is present with an empty value, and an
// absent name gives nullopt without setting malformed. The <= bound also checks the empty pair
// after a trailing '&' or in an empty query.
std::optional<std::string> queryParameter(std::string_view query, std::string_view name, bool& malformed) {
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view pair = query.substr(start, end - start);
        const size_t equals = pair.find('=');
        if (pair.substr(0, equals) == name) {
            std::string value(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
            // '+' becomes a space before decoding, so only "%2B" yields a literal '+'.
            std::replace(value.begin(), value.end(), '+', ' ');
            auto decoded = percentDecode(value);
            // Only ever set to true, never cleared, so callers must start it false.
            if (!decoded) malformed = true;
            return decoded;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Three passes in order: whole id, id prefix, then title substring, all case-insensitive. Within
// each pass the first meeting in list order wins, so "stand" picks an id starting "Standup" before
// any title that merely contains the word. An empty identifier prefixes every id, which
// lookUpMeeting rules out before calling here.
const Meeting* findMeeting(std::string_view identifier, const std::vector<Meeting>& meetings) {
    const std::string wanted = lowercased(identifier);
    for (const auto& meeting : meetings) {
        if (meeting.outputPath && lowercased(meetingFileId(meeting)) == wanted) return &meeting;
    }
    for (const auto& meeting : meetings) {
        if (meeting.outputPath && startsWith(lowercased(meetingFileId(meeting)), wanted)) return &meeting;
    }
    for (const auto& meeting : meetings) {
        // Titles are searched even for meetings without a file; lookUpMeeting then answers 404 for
        // such a match.
        if (lowercased(meeting.title).find(wanted) != std::string::npos) return &meeting;
    }
    return nullptr;
}

std::string meetingFileId(const Meeting& meeting) {
    if (!meeting.outputPath) return {};
    std::string stem = fileStem(meeting);
    // A valid UTF-8 stem is the id as it is.
    if (isValidUtf8(stem)) return stem;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string id;
    std::string_view rest = stem;
    while (!rest.empty()) {
        const Utf8Check check = checkUtf8(rest);
        // Copies the run checkUtf8 reports valid, with '%' written as "%25", then writes the first
        // bad byte as %XX and continues after it: the stem "Call" followed by byte 0xFF gives
        // "Call%FF".
        for (char c : rest.substr(0, check.validPrefix)) {
            if (c == '%') {
                id += "%25";
            } else {
                id += c;
            }
        }
        if (check.valid) break;
        const auto byte = static_cast<unsigned char>(rest[check.validPrefix]);
        id += '%';
        id += kHex[byte >> 4];
        id += kHex[byte & 15];
        rest.remove_prefix(check.validPrefix + 1);
    }
    return id;
}

std::string meetingDurationText(const Meeting& meeting) {
    // A meeting without an end time has no duration, so "--:--" is shown.
    if (!meeting.endTime) return "--:--";
    return formattedDuration(std::chrono::duration<double>(*meeting.endTime - meeting.startTime).count());
}

std::string summarizationPrompt(const Meeting& meeting, std::string_view fileText) {
    std::string prompt = "# Meeting: " + meeting.title + "\n";
    prompt += "**Date:** " + formatISO8601(meeting.startTime);
    prompt += " | **Duration:** " + meetingDurationText(meeting);
    if (meeting.meetingApp) prompt += " | **App:** " + *meeting.meetingApp;
    prompt += "\n\n";
    // Only the transcript body is included, trimmed; a file with none gives a prompt of just the
    // header and the instructions.
    if (auto body = transcriptBodyStart(fileText)) prompt += trimmedWhitespace(fileText.substr(*body));
    prompt += "\n\n---\n";
    prompt +=
        "Summarize this meeting. Include: (1) key decisions, (2) action items with owners, (3) topics "
        "discussed, (4) unresolved questions.\n";
    return prompt;
}

}  // namespace quillmere

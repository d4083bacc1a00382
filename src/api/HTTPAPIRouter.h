#pragma once

// The routes of the local HTTP API and the bytes of its answers, apart from
// any socket: the server hands over a parsed request and writes back what this
// produces. Routing reads and drives the application, so it runs on the main
// loop.

#include "api/HTTPAPIHost.h"
#include "model/Meeting.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

struct HTTPAPIResponse {
    int status = 200;
    nlohmann::json body = nlohmann::json::object();
};

// Answers one request. `target` is the request target exactly as sent (a query
// string is part of it and matches no route but the meeting list's); `body` is
// absent when the request carried none.
HTTPAPIResponse routeHTTPAPIRequest(HTTPAPIHost& host, std::string_view method, std::string_view target,
                                    const std::optional<std::string>& body);

// "OK", "Bad Request", ... and "Error" for the codes the API does not name.
std::string_view httpReasonPhrase(int status);

// Compact JSON with sorted keys and '/' written as "\/"; text that is not
// UTF-8 is written with U+FFFD in place of what cannot be read.
std::string httpAPIJsonText(const nlohmann::json& body);

// The whole response: status line, Content-Type, Content-Length,
// Connection: close, blank line, body.
std::string httpAPIResponseBytes(const HTTPAPIResponse& response);

// An error answer: {"error": message}.
HTTPAPIResponse httpAPIError(int status, std::string message);

// Percent-decoding of a path piece; nullopt for a broken escape or a result
// that is not UTF-8.
std::optional<std::string> percentDecode(std::string_view text);
// The other way: every byte but the unreserved characters as %XX, for a
// path segment or a query value.
std::string percentEncoded(std::string_view text);

// The search route's number of hits when the request names none.
inline constexpr size_t kDefaultSearchLimit = 20;

// The search route's answer: {"query": ..., "results": [...]}, each result
// naming the meeting ("id" as the meetings route gives it), the field, the
// snippet as text and as parts with the matches marked, and for transcript
// hits the segment, its time in seconds and its speaker.
nlohmann::json searchResultsBody(std::string_view query, const std::vector<SearchHit>& hits);

// The value of `name` in a query string ("q=budget+plan&limit=5"), decoded
// ('+' is a space); nullopt when absent, or when its escapes are broken or
// it is not UTF-8 (then `malformed` is set).
std::optional<std::string> queryParameter(std::string_view query, std::string_view name, bool& malformed);

// The meeting list's pages: the first, unless asked for another, is the
// recent list; a page holds at most kMaxMeetingPage.
inline constexpr size_t kDefaultMeetingPage = 20;
inline constexpr size_t kMaxMeetingPage = 1000;

// The notes route's limits: one note, and all the notes of a meeting.
inline constexpr size_t kMaxNoteBytes = 1'000'000;
inline constexpr size_t kMaxMeetingNotesBytes = 10'000'000;

// The name a client asks for a meeting by ("id" in the meeting list): its file
// name without extension, or, when that is not UTF-8, the name with every byte
// that is not part of UTF-8 written as "%XX" (and "%" as "%25"), so that every
// listed meeting can be asked for. Empty without a file.
std::string meetingFileId(const Meeting& meeting);

// The meeting an identifier names: a file id (meetingFileId) that equals it,
// then one that begins with it, then a title that contains it, all compared
// in lower case. nullptr when none does.
const Meeting* findMeeting(std::string_view identifier, const std::vector<Meeting>& meetings);

// The ready-made prompt of the summarize route for `meeting`, whose markdown
// file holds `fileText`.
std::string summarizationPrompt(const Meeting& meeting, std::string_view fileText);

// "5:07", "1:15:00", or "--:--" for a meeting that has not ended.
std::string meetingDurationText(const Meeting& meeting);

}  // namespace quillmere

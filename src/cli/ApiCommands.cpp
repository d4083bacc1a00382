#include "cli/ApiCommands.h"

#include "api/ApiClient.h"
#include "api/HTTPAPIRouter.h"
#include "cli/StopOutcome.h"
#include "model/Language.h"
#include "platform/Utf8Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <optional>
#include <ostream>
#include <thread>

namespace quillmere {
namespace {

// Command-line text need not be UTF-8: what cannot be read travels as U+FFFD.
std::string jsonText(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string stringMember(const nlohmann::json& object, const char* key) {
    auto member = object.find(key);
    if (member == object.end() || !member->is_string()) return {};
    return member->get<std::string>();
}

void printHuman(std::string_view command, const nlohmann::json& body, std::ostream& out) {
    if (command == "status") {
        out << "State: " << stringMember(body, "recordingState") << "\n";
        out << "Model loaded: " << (body.value("isModelLoaded", false) ? "yes" : "no") << "\n";
        if (const std::string notice = stringMember(body, "modelNotice"); !notice.empty())
            out << "Model: " << notice << "\n";
        if (auto meeting = body.find("currentMeeting"); meeting != body.end() && meeting->is_object()) {
            out << "Meeting: " << stringMember(*meeting, "title") << " (started " << stringMember(*meeting, "startTime")
                << ")\n";
            out << "Elapsed: " << stringMember(body, "elapsedTime") << "\n";
            if (const std::string source = stringMember(*meeting, "otherSide"); !source.empty())
                out << "Other side from: " << source << "\n";
        }
        if (auto warnings = body.find("warnings"); warnings != body.end() && warnings->is_array()) {
            for (const auto& warning : *warnings) {
                if (warning.is_string()) out << "Warning: " << warning.get<std::string>() << "\n";
            }
        }
        if (const std::string error = stringMember(body, "lastError"); !error.empty())
            out << "Error: " << error << "\n";
        if (auto last = body.find("lastRecording"); last != body.end() && last->is_object()) {
            const std::string outcome = stringMember(*last, "outcome");
            out << "Last recording: ";
            if (outcome == "saved") {
                out << "saved to " << stringMember(*last, "file");
            } else if (outcome == "notSaved") {
                out << "not saved — "
                    << (last->value("keptForRecovery", false) ? "kept for recovery" : "not kept for recovery either");
            } else {
                out << "nothing to save";
            }
            out << "\n";
        }
    } else if (command == "meetings") {
        auto meetings = body.find("meetings");
        if (meetings == body.end() || !meetings->is_array() || meetings->empty()) {
            out << (body.value("total", size_t{0}) > 0 ? "No meetings on this page.\n" : "No meetings.\n");
            return;
        }
        for (const auto& meeting : *meetings) {
            out << stringMember(meeting, "date") << "  " << stringMember(meeting, "duration") << "  "
                << stringMember(meeting, "title");
            // The id asks for the meeting; the file name may show replacement characters.
            std::string file = stringMember(meeting, "id");
            if (file.empty()) file = stringMember(meeting, "filename");
            if (!file.empty()) out << "  [" << file << "]";
            out << "\n";
        }
        const auto total = body.value("total", meetings->size());
        const auto offset = body.value("offset", size_t{0});
        if (offset > 0 || offset + meetings->size() < total) {
            out << "Meetings " << offset + 1 << "–" << offset + meetings->size() << " of " << total
                << " (--all lists every one, --offset N --limit N another page)\n";
        }
    } else if (command == "delete") {
        out << "Moved to the trash: " << stringMember(body, "title") << "\n";
    } else if (command == "show" || command == "summarize") {
        const std::string content = stringMember(body, "content");
        out << content;
        if (!content.empty() && content.back() != '\n') out << "\n";
    } else if (command == "start") {
        const std::string title = stringMember(body, "title");
        out << stringMember(body, "message") << (title.empty() ? "" : ": " + title) << "\n";
    } else {
        out << stringMember(body, "message") << "\n";
    }
}

// The stop was accepted; what became of the meeting decides the exit status.
int reportStop(const nlohmann::json& answer, const Result<nlohmann::json, std::string>& outcome, bool rawJson,
               std::ostream& out, std::ostream& err) {
    if (!outcome.ok()) {
        if (rawJson) out << jsonText(answer) << "\n";
        err << "quillmere: Recording stopped, but " << outcome.error() << "\n";
        return 1;
    }
    if (!rawJson) return reportStopOutcome(*outcome, out, err);
    nlohmann::json merged = answer;
    merged["lastRecording"] = *outcome;
    out << jsonText(merged) << "\n";
    return stringMember(*outcome, "outcome") == "notSaved" ? 1 : 0;
}

struct MeetingsPage {
    bool all = false;
    std::optional<std::string> offset;
    std::optional<std::string> limit;
};

bool isWholeNumber(std::string_view text) {
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// `meetings` [--all | --offset N --limit N]; nullopt (and a word on `err`) for anything else.
std::optional<MeetingsPage> meetingsPage(const std::vector<std::string>& words, std::ostream& err) {
    MeetingsPage page;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--all") {
            page.all = true;
        } else if ((word == "--offset" || word == "--limit") && i + 1 < words.size() && isWholeNumber(words[i + 1])) {
            (word == "--offset" ? page.offset : page.limit) = words[++i];
        } else {
            err << "quillmere meetings: use --all, or --offset N and --limit N with whole numbers\n";
            return std::nullopt;
        }
    }
    if (page.all && (page.offset || page.limit)) {
        err << "quillmere meetings: --all lists every meeting; it takes no --offset or --limit\n";
        return std::nullopt;
    }
    return page;
}

// Every meeting, a page at a time, printed as one list (one JSON answer with --json).
int listEveryMeeting(const std::filesystem::path& portFile, bool rawJson, std::ostream& out, std::ostream& err) {
    const ApiClientOptions client = ApiClientOptions::forPortFile(portFile);
    nlohmann::json all = nlohmann::json::array();
    size_t total = 0;
    for (size_t offset = 0;;) {
        const std::string path =
            "/api/v1/meetings?offset=" + std::to_string(offset) + "&limit=" + std::to_string(kMaxMeetingPage);
        auto reply = sendApiRequest(client, "GET", path, std::nullopt);
        if (!reply.ok()) {
            err << "quillmere: " << reply.error().description() << "\n";
            return 1;
        }
        const auto parsed = nlohmann::json::parse(reply->body, nullptr, false);
        if (reply->status != 200 || !parsed.is_object()) {
            const std::string message = parsed.is_object() ? stringMember(parsed, "error") : std::string();
            err << "quillmere: " << (message.empty() ? "request failed" : message) << " (HTTP " << reply->status
                << ")\n";
            return 1;
        }
        const auto page = parsed.find("meetings");
        if (page == parsed.end() || !page->is_array()) {
            err << "quillmere: the meeting list came without meetings\n";
            return 1;
        }
        for (const auto& meeting : *page) all.push_back(meeting);
        total = parsed.value("total", all.size());
        // A list that changes meanwhile (a meeting added or deleted) ends the walk at its end.
        if (page->empty() || all.size() >= total) break;
        offset += page->size();
    }
    const nlohmann::json body = {{"meetings", std::move(all)}, {"total", total}, {"offset", 0}};
    if (rawJson) {
        out << jsonText(body) << "\n";
    } else {
        printHuman("meetings", body, out);
    }
    return 0;
}

void printUsage(std::ostream& err) {
    err << "Usage: quillmere status|start [TITLE] [--language CODE|auto]|stop|pause|resume|note TEXT|meetings "
           "[--all|--offset N --limit N]|show ID|summarize ID|delete ID|toggle-window [--json]\n";
}

}  // namespace

bool isApiCommand(std::string_view name) {
    for (std::string_view command : {"status", "start", "stop", "pause", "resume", "note", "meetings", "show",
                                     "summarize", "delete", "toggle-window"}) {
        if (name == command) return true;
    }
    return false;
}

RunningInstance findRunningInstance(const std::filesystem::path& portFile, bool showWindow) {
    ApiClientOptions client = ApiClientOptions::forPortFile(portFile);
    client.timeout = std::chrono::seconds(3);
    const auto reply = showWindow ? sendApiRequest(client, "POST", "/api/v1/window/show")
                                  : sendApiRequest(client, "GET", "/api/v1/status");
    if (!reply.ok()) {
        using Kind = ApiClientError::Kind;
        const Kind kind = reply.error().kind;
        return kind == Kind::timeout || kind == Kind::badResponse ? RunningInstance::notAnswering
                                                                  : RunningInstance::none;
    }
    return showWindow && reply->status == 200 ? RunningInstance::windowShown : RunningInstance::running;
}

int runApiCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                  const std::filesystem::path& portFile) {
    bool rawJson = false;
    std::vector<std::string> words;
    for (const auto& argument : arguments) {
        if (argument == "--json") {
            rawJson = true;
        } else {
            words.push_back(argument);
        }
    }
    if (words.empty() || !isApiCommand(words[0])) {
        printUsage(err);
        return 2;
    }
    const std::string command = words[0];
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    auto joined = [&rest] {
        std::string text;
        for (const auto& word : rest) text += (text.empty() ? "" : " ") + word;
        return text;
    };

    std::string method = "GET";
    std::string path;
    std::optional<std::string> body;
    if (command == "status") {
        path = "/api/v1/status";
    } else if (command == "meetings") {
        auto page = meetingsPage(rest, err);
        if (!page) return 2;
        if (page->all) return listEveryMeeting(portFile, rawJson, out, err);
        path = "/api/v1/meetings";
        std::string query;
        if (page->offset) query += "offset=" + *page->offset;
        if (page->limit) query += (query.empty() ? "" : "&") + ("limit=" + *page->limit);
        if (!query.empty()) path += "?" + query;
    } else if (command == "delete") {
        if (rest.size() != 1) {
            err << "quillmere delete: give one meeting by its id, as 'quillmere meetings' shows it in brackets\n";
            return 2;
        }
        method = "DELETE";
        path = "/api/v1/meetings/" + percentEncoded(rest[0]);
    } else if (command == "show" || command == "summarize") {
        if (rest.size() != 1) {
            err << "quillmere " << command << ": give one meeting (file name or part of the title)\n";
            return 2;
        }
        path = (command == "show" ? "/api/v1/meetings/" : "/api/v1/summarize/") + percentEncoded(rest[0]);
    } else if (command == "note") {
        if (rest.empty() || joined().empty()) {
            err << "quillmere note: give the text of the note\n";
            return 2;
        }
        method = "POST";
        path = "/api/v1/notes";
        body = jsonText(nlohmann::json{{"text", joined()}});
    } else if (command == "toggle-window") {
        if (!rest.empty()) {
            printUsage(err);
            return 2;
        }
        method = "POST";
        path = "/api/v1/window/toggle";
    } else if (command == "start") {
        // "--language CODE" (or "--language=CODE") anywhere; the other words are the title.
        std::string title;
        std::optional<std::string> language;
        for (size_t i = 0; i < rest.size(); ++i) {
            std::optional<std::string> value;
            if (rest[i] == "--language") {
                if (i + 1 >= rest.size()) {
                    err << "quillmere start: --language needs auto or a language code\n";
                    return 2;
                }
                value = rest[++i];
            } else if (rest[i].starts_with("--language=")) {
                value = rest[i].substr(std::string_view("--language=").size());
            }
            if (value) {
                auto choice = parseLanguageChoice(*value);
                if (!choice) {
                    err << "quillmere start: " << choice.error() << "\n";
                    return 2;
                }
                language = *choice;
                continue;
            }
            title += (title.empty() ? "" : " ") + rest[i];
        }
        method = "POST";
        path = "/api/v1/start";
        nlohmann::json request{{"title", title}};
        if (language) request["language"] = *language;
        body = jsonText(request);
    } else {
        if (!rest.empty()) {
            printUsage(err);
            return 2;
        }
        method = "POST";
        path = "/api/v1/" + command;
    }

    const ApiClientOptions client = ApiClientOptions::forPortFile(portFile);
    auto reply = sendApiRequest(client, method, path, body);
    if (!reply.ok()) {
        err << "quillmere: " << reply.error().description() << "\n";
        return 1;
    }
    const auto parsed = nlohmann::json::parse(reply->body, nullptr, false);
    if (command == "stop" && reply->status == 200 && parsed.is_object()) {
        StopWait wait;
        wait.status = [&client]() -> Result<nlohmann::json, std::string> {
            auto status = sendApiRequest(client, "GET", "/api/v1/status");
            if (!status.ok()) return fail(status.error().description());
            auto body = nlohmann::json::parse(status->body, nullptr, false);
            if (status->status != 200 || !body.is_object()) {
                return fail("the status answer was HTTP " + std::to_string(status->status));
            }
            return body;
        };
        wait.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
        return reportStop(parsed, waitForStopOutcome(wait, stringMember(parsed, "meetingId")), rawJson, out, err);
    }
    if (rawJson) {
        out << reply->body << "\n";
    } else if (reply->status == 200 && parsed.is_object()) {
        printHuman(command, parsed, out);
    }
    if (reply->status != 200) {
        const std::string message = parsed.is_object() ? stringMember(parsed, "error") : std::string();
        err << "quillmere: " << (message.empty() ? "request failed" : message) << " (HTTP " << reply->status << ")\n";
        return 1;
    }
    return 0;
}

}  // namespace quillmere

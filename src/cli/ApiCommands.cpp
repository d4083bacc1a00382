#include "cli/ApiCommands.h"

#include "api/ApiClient.h"
#include "cli/StopOutcome.h"
#include "model/Language.h"
#include "platform/Utf8Text.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <ostream>
#include <thread>

namespace quillmere {
namespace {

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
            out << "No meetings.\n";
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

void printUsage(std::ostream& err) {
    err << "Usage: quillmere status|start [TITLE] [--language CODE|auto]|stop|pause|resume|note TEXT|meetings|show "
           "ID|summarize ID|"
           "toggle-window [--json]\n";
}

}  // namespace

bool isApiCommand(std::string_view name) {
    for (std::string_view command :
         {"status", "start", "stop", "pause", "resume", "note", "meetings", "show", "summarize", "toggle-window"}) {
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
        path = "/api/v1/meetings";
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

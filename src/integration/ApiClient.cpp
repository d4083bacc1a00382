#include "integration/ApiClient.h"

#include "platform/FileSystem.h"
#include "storage/Utf8Text.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <ostream>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillmere {
namespace {

class Socket {
public:
    Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

using Clock = std::chrono::steady_clock;

int millisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

ApiClientError connectionError(std::string detail) { return {ApiClientError::Kind::connection, std::move(detail)}; }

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

std::string stringMember(const nlohmann::json& object, const char* key) {
    auto member = object.find(key);
    if (member == object.end() || !member->is_string()) return {};
    return member->get<std::string>();
}

void printHuman(std::string_view command, const nlohmann::json& body, std::ostream& out) {
    if (command == "status") {
        out << "State: " << stringMember(body, "recordingState") << "\n";
        out << "Model loaded: " << (body.value("isModelLoaded", false) ? "yes" : "no") << "\n";
        if (auto meeting = body.find("currentMeeting"); meeting != body.end() && meeting->is_object()) {
            out << "Meeting: " << stringMember(*meeting, "title") << " (started " << stringMember(*meeting, "startTime")
                << ")\n";
            out << "Elapsed: " << stringMember(body, "elapsedTime") << "\n";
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
            const std::string file = stringMember(meeting, "filename");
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

void printUsage(std::ostream& err) {
    err << "Usage: quillmere status|start [TITLE]|stop|pause|resume|note TEXT|meetings|show ID|summarize ID "
           "[--json]\n";
}

}  // namespace

std::string ApiClientError::description() const {
    switch (kind) {
    case Kind::noInstance: return "Quillmere is not running (" + detail + ")";
    case Kind::connection: return "could not reach Quillmere: " + detail;
    case Kind::timeout: return "Quillmere did not answer in time";
    case Kind::badResponse: return "unexpected answer from Quillmere: " + detail;
    }
    return detail;
}

Result<std::uint16_t, ApiClientError> readApiPort(const std::filesystem::path& portFile) {
    auto text = readFile(portFile);
    if (!text.ok()) return fail(ApiClientError{ApiClientError::Kind::noInstance, "no port file at " + portFile.string()});
    auto port = parseInteger(*text);
    if (!port || *port <= 0 || *port > 65535) {
        return fail(ApiClientError{ApiClientError::Kind::noInstance, "no port in " + portFile.string()});
    }
    return static_cast<std::uint16_t>(*port);
}

Result<std::string, ApiClientError> exchangeRawBytes(std::uint16_t port, std::string_view bytes, Duration timeout) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    Socket socket;
    if (socket.fd() < 0) return fail(connectionError(std::strerror(errno)));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        if (error == ECONNREFUSED) {
            return fail(ApiClientError{ApiClientError::Kind::noInstance,
                                       "nothing listens on 127.0.0.1:" + std::to_string(port) + "; stale port file?"});
        }
        return fail(connectionError(std::strerror(error)));
    }
    size_t sent = 0;
    while (sent < bytes.size()) {
        pollfd ready{socket.fd(), POLLOUT, 0};
        if (::poll(&ready, 1, millisecondsLeft(deadline)) <= 0) return fail(ApiClientError{ApiClientError::Kind::timeout, {}});
        const ssize_t n = ::send(socket.fd(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            break;  // the server may have answered early (413, 403): read what it sent
        }
        sent += static_cast<size_t>(n);
    }
    std::string received;
    char buffer[16384];
    for (;;) {
        pollfd ready{socket.fd(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, millisecondsLeft(deadline));
        if (polled == 0) return fail(ApiClientError{ApiClientError::Kind::timeout, {}});
        if (polled < 0) {
            if (errno == EINTR) continue;
            return fail(connectionError(std::strerror(errno)));
        }
        const ssize_t n = ::recv(socket.fd(), buffer, sizeof buffer, 0);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (!received.empty()) break;
            return fail(connectionError(std::strerror(errno)));
        }
        received.append(buffer, static_cast<size_t>(n));
    }
    return received;
}

Result<ApiReply, ApiClientError> sendApiRequest(std::uint16_t port, std::string_view method, std::string_view path,
                                                const std::optional<std::string>& body, Duration timeout) {
    std::string request = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\n";
    request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    request += "User-Agent: quillmere-cli\r\nAccept: application/json\r\nConnection: close\r\n";
    if (body) {
        request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body->size()) + "\r\n\r\n";
        request += *body;
    } else {
        request += "\r\n";
    }
    auto raw = exchangeRawBytes(port, request, timeout);
    if (!raw.ok()) return fail(std::move(raw).error());
    const std::string& text = *raw;
    ApiReply reply;
    const size_t headEnd = text.find("\r\n\r\n");
    if (text.rfind("HTTP/1.1 ", 0) != 0 || headEnd == std::string::npos || text.size() < 12) {
        return fail(ApiClientError{ApiClientError::Kind::badResponse, "no HTTP answer"});
    }
    auto status = parseInteger(std::string_view(text).substr(9, 3));
    if (!status) return fail(ApiClientError{ApiClientError::Kind::badResponse, "no status code"});
    reply.status = static_cast<int>(*status);
    reply.body = text.substr(headEnd + 4);
    return reply;
}

bool isApiCommand(std::string_view name) {
    for (std::string_view command : {"status", "start", "stop", "pause", "resume", "note", "meetings", "show",
                                     "summarize"}) {
        if (name == command) return true;
    }
    return false;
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
        body = nlohmann::json{{"text", joined()}}.dump();
    } else if (command == "start") {
        method = "POST";
        path = "/api/v1/start";
        body = nlohmann::json{{"title", joined()}}.dump();
    } else {
        if (!rest.empty()) {
            printUsage(err);
            return 2;
        }
        method = "POST";
        path = "/api/v1/" + command;
    }

    auto port = readApiPort(portFile);
    if (!port.ok()) {
        err << "quillmere: " << port.error().description() << "\n";
        return 1;
    }
    auto reply = sendApiRequest(*port, method, path, body);
    if (!reply.ok()) {
        err << "quillmere: " << reply.error().description() << "\n";
        return 1;
    }
    const auto parsed = nlohmann::json::parse(reply->body, nullptr, false);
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

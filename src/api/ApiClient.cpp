#include "api/ApiClient.h"

#include "platform/FileDescriptor.h"
#include "platform/FileSystem.h"
#include "platform/Utf8Text.h"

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

using Clock = std::chrono::steady_clock;

int millisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

ApiClientError connectionError(std::string detail) { return {ApiClientError::Kind::connection, std::move(detail)}; }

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
    if (!text.ok())
        return fail(ApiClientError{ApiClientError::Kind::noInstance, "no port file at " + portFile.string()});
    auto port = parseInteger(*text);
    if (!port || *port <= 0 || *port > 65535) {
        return fail(ApiClientError{ApiClientError::Kind::noInstance, "no port in " + portFile.string()});
    }
    return static_cast<std::uint16_t>(*port);
}

Result<std::string, ApiClientError> exchangeRawBytes(std::uint16_t port, std::string_view bytes, Duration timeout) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    const FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return fail(connectionError(std::strerror(errno)));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        if (error == ECONNREFUSED) {
            return fail(ApiClientError{ApiClientError::Kind::noInstance,
                                       "nothing listens on 127.0.0.1:" + std::to_string(port) + "; stale port file?"});
        }
        return fail(connectionError(std::strerror(error)));
    }
    size_t sent = 0;
    while (sent < bytes.size()) {
        pollfd ready{socket.get(), POLLOUT, 0};
        if (::poll(&ready, 1, millisecondsLeft(deadline)) <= 0)
            return fail(ApiClientError{ApiClientError::Kind::timeout, {}});
        const ssize_t n = ::send(socket.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            break;  // the server may have answered early (413, 403): read what it sent
        }
        sent += static_cast<size_t>(n);
    }
    std::string received;
    char buffer[16384];
    for (;;) {
        pollfd ready{socket.get(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, millisecondsLeft(deadline));
        if (polled == 0) return fail(ApiClientError{ApiClientError::Kind::timeout, {}});
        if (polled < 0) {
            if (errno == EINTR) continue;
            return fail(connectionError(std::strerror(errno)));
        }
        const ssize_t n = ::recv(socket.get(), buffer, sizeof buffer, 0);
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

}  // namespace quillmere

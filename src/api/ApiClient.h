#pragma once

// A small blocking client of the local HTTP API for the command line. It
// talks to the running instance over the Unix socket in the user's private
// runtime folder when it can: the socket file must be the user's own, and the
// kernel must say that the process listening on it runs as the user. Else it
// uses the TCP port in the port file, and only after the kernel's socket
// table has shown that the listening end belongs to the user too: nothing is
// sent to a program of another user that took the port. A port file that
// leads to nobody of ours is removed.

#include "platform/MainLoop.h"
#include "platform/Result.h"
#include "platform/SocketOwnerLookup.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quillmere {

struct ApiClientError {
    enum class Kind { noInstance, connection, timeout, badResponse };
    Kind kind = Kind::connection;
    std::string detail;

    std::string description() const;
};

struct ApiReply {
    int status = 0;
    std::string body;
};

// The Unix socket the server listens on: "api.sock" in the port file's folder.
std::filesystem::path apiSocketFileNextTo(const std::filesystem::path& portFile);

struct ApiClientOptions {
    std::filesystem::path portFile;
    // Tried first; none when empty.
    std::filesystem::path socketFile;
    // Who owns the server's end of a TCP connection; the kernel's socket table when unset.
    std::shared_ptr<SocketOwnerLookup> socketOwners;
    // The user whose server alone is trusted; the effective uid when unset.
    std::optional<uid_t> user;
    Duration timeout = std::chrono::seconds(10);
    // How long the server's end of a new TCP connection may take to show up
    // in the socket table (it does once the kernel has completed the connection).
    Duration ownerWait = std::chrono::seconds(2);

    // The port file and the socket next to it.
    static ApiClientOptions forPortFile(const std::filesystem::path& portFile);
};

// The port in the port file; noInstance when there is none or it holds no port.
Result<std::uint16_t, ApiClientError> readApiPort(const std::filesystem::path& portFile);

// One request over the socket or the port, checked as described above; the
// body, when present, is sent as JSON.
Result<ApiReply, ApiClientError> sendApiRequest(const ApiClientOptions& options, std::string_view method,
                                                std::string_view path,
                                                const std::optional<std::string>& body = std::nullopt);

// Sends `bytes` to 127.0.0.1:`port` and returns everything the server sends
// until it closes the connection. Nobody is checked: for tests and
// benchmarks that play the client by hand.
Result<std::string, ApiClientError> exchangeRawBytes(std::uint16_t port, std::string_view bytes,
                                                     Duration timeout = std::chrono::seconds(10));

// The status code and body of a whole HTTP answer.
Result<ApiReply, ApiClientError> parseApiReply(const std::string& text);

}  // namespace quillmere

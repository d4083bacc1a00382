#pragma once

// A small blocking client of the local HTTP API for the command line: finds
// the running instance through its port file and exchanges one request.

#include "platform/MainLoop.h"
#include "platform/Result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The port in the port file; noInstance when there is none or it holds no port.
Result<std::uint16_t, ApiClientError> readApiPort(const std::filesystem::path& portFile);

// Sends `bytes` to 127.0.0.1:`port` and returns everything the server sends
// until it closes the connection.
Result<std::string, ApiClientError> exchangeRawBytes(std::uint16_t port, std::string_view bytes,
                                                     Duration timeout = std::chrono::seconds(10));

// One request; the body, when present, is sent as JSON.
Result<ApiReply, ApiClientError> sendApiRequest(std::uint16_t port, std::string_view method, std::string_view path,
                                                const std::optional<std::string>& body = std::nullopt,
                                                Duration timeout = std::chrono::seconds(10));

}  // namespace quillmere

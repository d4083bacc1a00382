#pragma once

// One HTTP GET (or HEAD) with libcurl, blocking the calling thread until it
// ends. TLS peers are always verified; which schemes the request and its
// redirects may use, the time limits and the size limit come with the request.
// The body goes to memory (httpGetText) or, piece by piece, to the caller.

#include "platform/Result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

struct HttpGetRequest {
    std::string url;
    bool headOnly = false;  // HEAD: the status and headers, no body
    std::string range;      // a byte range such as "1024-"; empty: all of it
    std::string userAgent;
    // Comma-separated schemes, as libcurl names them ("https", "http,https").
    std::string protocols = "https";
    std::string redirectProtocols = "https";
    long maximumRedirects = 5;
    std::chrono::milliseconds connectTimeout{0};  // 0: libcurl's default
    std::chrono::milliseconds timeout{0};         // the whole transfer; 0: none
    // A transfer slower than `bytesPerSecond` for `duration` is given up.
    struct LowSpeed {
        long bytesPerSecond = 0;
        std::chrono::seconds duration{0};
    };
    std::optional<LowSpeed> lowSpeed;
    // A body the server announces as larger is refused before it is read.
    std::optional<std::uint64_t> maximumSize;
};

struct HttpGetHandlers {
    // Each header line as it arrives, line break included. A status line
    // ("HTTP/...") starts a new response, as after a redirect.
    std::function<void(std::string_view line)> header;
    // Body bytes with the status of the response they belong to; false ends
    // the transfer (HttpGetError::Kind::stopped).
    std::function<bool(long status, std::string_view bytes)> body;
    // Asked now and then during the transfer; true ends it
    // (HttpGetError::Kind::cancelled).
    std::function<bool()> cancelled;
};

struct HttpGetError {
    enum class Kind {
        noClient,   // libcurl could not be set up
        cancelled,  // by HttpGetHandlers::cancelled
        stopped,    // by HttpGetHandlers::body
        tooLarge,   // httpGetText's body went past the limit
        transfer,   // the connection, the server or the protocol failed
    };
    Kind kind = Kind::transfer;
    std::string detail;  // libcurl's words for a failed transfer
};

// The final response's status (after redirects). A status of 400 and above is
// not an error here: the caller decides what it means.
Result<long, HttpGetError> httpGet(const HttpGetRequest& request, const HttpGetHandlers& handlers = {});

struct HttpTextResponse {
    long status = 0;
    std::string body;
};

// The whole body in memory, at most `maximumSize` bytes (HttpGetError::Kind::tooLarge
// when there are more); the request's own maximumSize defaults to the same.
Result<HttpTextResponse, HttpGetError> httpGetText(HttpGetRequest request, std::size_t maximumSize);

}  // namespace quillmere

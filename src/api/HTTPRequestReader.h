#pragma once

// Reads one HTTP/1.1 request from bytes as they arrive, however the network
// splits them: the head, then a body of Content-Length bytes (or chunked), up
// to a size limit. The HTTP grammar itself is Boost.Beast's parser.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

struct HTTPRequest {
    std::string method;  // as sent, case kept
    std::string target;  // the raw request target, query string included
    std::optional<std::string> host;
    std::optional<std::string> origin;
    std::optional<std::string> contentType;
    // Known from the head: a Content-Length above 0 or a chunked body.
    bool announcesBody = false;
    bool expectsContinue = false;  // "Expect: 100-continue"
    std::string body;
};

class HTTPRequestReader {
public:
    enum class State {
        needMore,      // the request is not complete yet
        complete,      // request() holds the whole request
        bodyTooLarge,  // the body exceeds the limit (known from Content-Length or while reading)
        headTooLarge,  // the request line and headers exceed their limit
        malformed,     // not HTTP
    };

    static constexpr size_t kDefaultBodyLimit = 64 * 1024;
    static constexpr size_t kHeadLimit = 16 * 1024;

    explicit HTTPRequestReader(size_t bodyLimit = kDefaultBodyLimit);
    ~HTTPRequestReader();
    HTTPRequestReader(const HTTPRequestReader&) = delete;
    HTTPRequestReader& operator=(const HTTPRequestReader&) = delete;

    // Takes the next bytes. Once the state is anything but needMore it stays;
    // further bytes are ignored.
    State feed(std::string_view bytes);
    State state() const { return state_; }
    // True once the request line and headers are in; request() then holds
    // everything but the body.
    bool headComplete() const { return headComplete_; }
    const HTTPRequest& request() const { return request_; }

private:
    struct Parser;
    void takeHead();

    std::unique_ptr<Parser> parser_;
    std::string pending_;
    HTTPRequest request_;
    State state_ = State::needMore;
    bool headComplete_ = false;
};

}  // namespace quillmere

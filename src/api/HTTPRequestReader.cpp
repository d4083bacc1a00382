#include "api/HTTPRequestReader.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace quillmere {

namespace http = boost::beast::http;

namespace {

// Boost 1.74's chunked parser asserts that a final chunk it has begun ("0\r\n"
// with no chunk before it) comes back with at least five bytes, though four
// are valid. Holding the parser off until five bytes wait costs nothing: until
// the request is complete, at least the final chunk's five bytes are always
// still to come.
constexpr size_t kShortestChunkedRest = 5;

}  // namespace

struct HTTPRequestReader::Parser {
    http::request_parser<http::string_body> parser;
};

HTTPRequestReader::HTTPRequestReader(size_t bodyLimit) : parser_(std::make_unique<Parser>()) {
    parser_->parser.body_limit(bodyLimit);
    parser_->parser.header_limit(static_cast<std::uint32_t>(kHeadLimit));
    parser_->parser.eager(true);
}

HTTPRequestReader::~HTTPRequestReader() = default;

HTTPRequestReader::State HTTPRequestReader::feed(std::string_view bytes) {
    if (state_ != State::needMore) return state_;
    pending_.append(bytes);
    auto& parser = parser_->parser;
    while (!pending_.empty() && state_ == State::needMore) {
        if (headComplete_ && parser.chunked() && pending_.size() < kShortestChunkedRest) break;
        boost::beast::error_code error;
        const size_t used = parser.put(boost::asio::buffer(pending_.data(), pending_.size()), error);
        pending_.erase(0, used);
        if (!headComplete_ && parser.is_header_done()) {
            takeHead();
            if (state_ != State::needMore) return state_;
        }
        if (error == http::error::need_more) {
            // The parser keeps a partial head in `pending_`; the limit it
            // checks only applies once the head is complete.
            if (!headComplete_ && pending_.size() > kHeadLimit) state_ = State::headTooLarge;
            break;
        }
        if (error == http::error::body_limit) {
            state_ = State::bodyTooLarge;
        } else if (error == http::error::header_limit) {
            state_ = State::headTooLarge;
        } else if (error) {
            state_ = State::malformed;
        } else if (parser.is_done()) {
            request_.body = std::move(parser.get().body());
            state_ = State::complete;
        } else if (used == 0) {
            break;
        }
    }
    return state_;
}

void HTTPRequestReader::takeHead() {
    headComplete_ = true;
    const auto& message = parser_->parser.get();
    request_.method = std::string(message.method_string());
    request_.target = std::string(message.target());
    if (message.count(http::field::host) > 1 || message.count(http::field::origin) > 1 ||
        message.count(http::field::content_type) > 1) {
        // Two answers to "which site is this for?" or "what is the body?"
        // cannot both be trusted.
        state_ = State::malformed;
        return;
    }
    if (auto host = message.find(http::field::host); host != message.end()) {
        request_.host = std::string(host->value());
    }
    if (auto origin = message.find(http::field::origin); origin != message.end()) {
        request_.origin = std::string(origin->value());
    }
    if (auto type = message.find(http::field::content_type); type != message.end()) {
        request_.contentType = std::string(type->value());
    }
    const auto length = parser_->parser.content_length();
    request_.announcesBody = parser_->parser.chunked() || (length && *length > 0);
    request_.expectsContinue = boost::beast::iequals(message[http::field::expect], "100-continue");
}

}  // namespace quillmere

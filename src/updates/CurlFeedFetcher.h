#pragma once

// Fetches the release feed with libcurl: https (http only to this computer),
// no redirect to anything else, a bounded size and an overall time limit.

#include "updates/UpdateService.h"

#include <chrono>

namespace quillmere {

class CurlFeedFetcher final : public FeedFetcher {
public:
    static constexpr std::size_t kMaximumSize = 256 * 1024;

    explicit CurlFeedFetcher(std::chrono::milliseconds timeout = std::chrono::seconds(20)) : timeout_(timeout) {}

    Result<std::string, FeedFetchError> fetch(const std::string& url) override;

private:
    std::chrono::milliseconds timeout_;
};

}  // namespace quillmere

/*
 * Fetches the release feed over the platform's HTTP GET. A location that isAcceptedUpdateUrl
 * rejects is refused before any request is made. Every failure becomes a FeedFetchError message,
 * including any answer other than HTTP 200.
 */
#include "updates/CurlFeedFetcher.h"

#include "platform/HttpGet.h"

namespace quillmere {

Result<std::string, FeedFetchError> CurlFeedFetcher::fetch(const std::string& url) {
    if (!isAcceptedUpdateUrl(url)) return fail(FeedFetchError{"refused feed location " + url});
    HttpGetRequest request;
    request.url = url;
    request.protocols = "https,http";
    // Redirects stay on https: a feed must not be led to plain http elsewhere.
    request.redirectProtocols = "https";
    request.maximumRedirects = 5;
    request.connectTimeout = timeout_;
    // The connect limit and the overall limit both use timeout_, which is 20 seconds unless the
    // constructor is given another value.
    request.timeout = timeout_;
    request.userAgent = "Quillmere update check";

    auto response = httpGetText(std::move(request), kMaximumSize);
    if (!response) {
        switch (response.error().kind) {
        case HttpGetError::Kind::tooLarge: return fail(FeedFetchError{"the release feed is larger than expected"});
        case HttpGetError::Kind::noClient: return fail(FeedFetchError{"could not start the HTTP client"});
        // Other error kinds pass on the HTTP client's own detail text unchanged.
        default: return fail(FeedFetchError{response.error().detail});
        }
    }
    if (response->status != 200) {
        return fail(FeedFetchError{"the release feed answered HTTP " + std::to_string(response->status)});
    }
    return std::move(response->body);
}

}  // namespace quillmere

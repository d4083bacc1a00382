#include "updates/CurlFeedFetcher.h"

#include <curl/curl.h>

#include <memory>

namespace quillmere {
namespace {

struct Body {
    std::string bytes;
    bool tooLarge = false;
};

size_t onData(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const size_t length = size * count;
    if (body->bytes.size() + length > CurlFeedFetcher::kMaximumSize) {
        body->tooLarge = true;
        return 0;  // ends the transfer
    }
    body->bytes.append(data, length);
    return length;
}

}  // namespace

Result<std::string, FeedFetchError> CurlFeedFetcher::fetch(const std::string& url) {
    if (!isAcceptedUpdateUrl(url)) return fail(FeedFetchError{"refused feed location " + url});
    // curl_global_init is not thread-safe; a function-local static runs it once.
    static const CURLcode initialized = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (initialized != CURLE_OK) return fail(FeedFetchError{"could not start the HTTP client"});
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return fail(FeedFetchError{"could not start the HTTP client"});

    Body body;
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https,http");
    // Redirects stay on https: a feed must not be led to plain http elsewhere.
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_.count()));
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaximumSize));
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "Quillmere update check");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &onData);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);

    const CURLcode code = curl_easy_perform(handle);
    if (body.tooLarge) return fail(FeedFetchError{"the release feed is larger than expected"});
    if (code != CURLE_OK) {
        return fail(FeedFetchError{errorText[0] != '\0' ? std::string(errorText) : curl_easy_strerror(code)});
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) return fail(FeedFetchError{"the release feed answered HTTP " + std::to_string(status)});
    return body.bytes;
}

}  // namespace quillmere

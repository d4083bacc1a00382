#include "platform/HttpGet.h"

#include "platform/CurlHandle.h"

namespace quillmere {
namespace {

struct Transfer {
    CURL* curl = nullptr;
    const HttpGetHandlers& handlers;
    bool stopped = false;
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    const auto& transfer = *static_cast<Transfer*>(user);
    transfer.handlers.header(std::string_view(data, size * count));
    return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (!transfer.handlers.body) return length;
    long status = 0;
    curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
    if (!transfer.handlers.body(status, std::string_view(data, length))) {
        transfer.stopped = true;
        return 0;  // ends the transfer
    }
    return length;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& transfer = *static_cast<Transfer*>(user);
    return transfer.handlers.cancelled() ? 1 : 0;
}

}  // namespace

Result<long, HttpGetError> httpGet(const HttpGetRequest& request, const HttpGetHandlers& handlers) {
    const CurlHandle curl = makeCurlHandle();
    if (!curl) return fail(HttpGetError{HttpGetError::Kind::noClient, "could not start the HTTP client"});

    Transfer transfer{curl.get(), handlers};
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    if (request.headOnly) curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    if (!request.range.empty()) curl_easy_setopt(h, CURLOPT_RANGE, request.range.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, request.redirectProtocols.c_str());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, request.maximumRedirects);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // timeouts without SIGALRM: safe off the main thread
    if (!request.userAgent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, request.userAgent.c_str());
    if (request.connectTimeout.count() > 0) {
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
    }
    if (request.timeout.count() > 0) {
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    }
    if (request.lowSpeed) {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, request.lowSpeed->bytesPerSecond);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.lowSpeed->duration.count()));
    }
    if (request.maximumSize) {
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*request.maximumSize));
    }
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    if (handlers.header) {
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    if (handlers.cancelled) {
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }

    const CURLcode code = curl_easy_perform(h);
    if (transfer.stopped) return fail(HttpGetError{HttpGetError::Kind::stopped, {}});
    if (code == CURLE_ABORTED_BY_CALLBACK) return fail(HttpGetError{HttpGetError::Kind::cancelled, {}});
    if (code != CURLE_OK) {
        return fail(HttpGetError{HttpGetError::Kind::transfer,
                                 errorText[0] != '\0' ? std::string(errorText) : curl_easy_strerror(code)});
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

Result<HttpTextResponse, HttpGetError> httpGetText(HttpGetRequest request, std::size_t maximumSize) {
    if (!request.maximumSize) request.maximumSize = maximumSize;
    HttpTextResponse response;
    bool tooLarge = false;
    HttpGetHandlers handlers;
    handlers.body = [&](long, std::string_view bytes) {
        if (response.body.size() + bytes.size() > maximumSize) {
            tooLarge = true;
            return false;
        }
        response.body.append(bytes);
        return true;
    };
    auto status = httpGet(request, handlers);
    if (tooLarge) return fail(HttpGetError{HttpGetError::Kind::tooLarge, {}});
    if (!status) return fail(std::move(status).error());
    response.status = *status;
    return response;
}

}  // namespace quillmere

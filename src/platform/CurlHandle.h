#pragma once

// A libcurl easy handle that cleans itself up. libcurl's global set-up runs
// once, before the first handle, whichever thread asks first.

#include <curl/curl.h>

#include <memory>

namespace quillmere {

struct CurlHandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlHandleDeleter>;

// A new easy handle; null when libcurl cannot be set up or makes none.
CurlHandle makeCurlHandle();

}  // namespace quillmere

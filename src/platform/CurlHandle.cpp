#include "platform/CurlHandle.h"

namespace quillmere {

CurlHandle makeCurlHandle() {
    // curl_global_init is not thread-safe; a function-local static runs it exactly once.
    static const CURLcode initialized = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (initialized != CURLE_OK) return nullptr;
    return CurlHandle(curl_easy_init());
}

}  // namespace quillmere

#include "model/FileUrl.h"

#include <cctype>
#include <cstring>

namespace quillmere {

namespace {
// Characters a URL path keeps as they are; every other byte is escaped.
bool keptInPath(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string fileUrlFromPath(const std::filesystem::path& absolutePath) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : absolutePath.string()) {
        if (c != 0 && keptInPath(c)) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kDigits[c >> 4];
            url += kDigits[c & 0x0F];
        }
    }
    return url;
}

std::optional<std::filesystem::path> pathFromFileUrl(std::string_view url) {
    constexpr std::string_view scheme = "file://";
    if (url.size() < scheme.size()) return std::nullopt;
    for (size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return std::nullopt;
    }
    std::string_view rest = url.substr(scheme.size());
    // "file://localhost/path" names the same file as "file:///path".
    if (rest.rfind("localhost/", 0) == 0) rest.remove_prefix(std::strlen("localhost"));
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    std::string path;
    path.reserve(rest.size());
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%') {
            if (i + 2 >= rest.size()) return std::nullopt;
            int high = hexValue(rest[i + 1]);
            int low = hexValue(rest[i + 2]);
            if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
            path += static_cast<char>(high << 4 | low);
            i += 2;
        } else if (rest[i] == '?' || rest[i] == '#') {
            break;
        } else {
            path += rest[i];
        }
    }
    return std::filesystem::path(path);
}

}  // namespace quillmere

/*
 * Parses the release feed and compares version strings. parseVersion drops a leading v, splits off
 * everything after the first dash as the pre-release, and requires dot-separated runs of digits.
 * Both compareVersions and parseReleaseFeed go through it, so a feed whose version it rejects
 * never reaches a comparison. isAcceptedUpdateUrl is the location check that the feed's url, the
 * fetcher and the update service all use.
 */
#include "updates/ReleaseFeed.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

namespace quillmere {
namespace {

struct ParsedVersion {
    std::vector<long> parts;
    std::string preRelease;  // after '-', empty for a release
};

std::optional<ParsedVersion> parseVersion(std::string_view text) {
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    ParsedVersion version;
    // Only the first dash splits. "1.4.0-rc-2" gives parts from "1.4.0" and the pre-release
    // "rc-2", and the pre-release text itself is never checked.
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        version.preRelease = std::string(text.substr(dash + 1));
        text = text.substr(0, dash);
    }
    if (text.empty()) return std::nullopt;
    size_t start = 0;
    // The loop runs while start <= size, so a trailing dot leaves an empty last part and fails.
    // For "1.4.", the parts are 1, then 4, then "" at start 4, which gives nullopt. The nine-digit
    // cap keeps std::stol in range.
    while (start <= text.size()) {
        const size_t dot = std::min(text.find('.', start), text.size());
        const std::string_view part = text.substr(start, dot - start);
        if (part.empty() || part.size() > 9 || !std::all_of(part.begin(), part.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c));
            })) {
            return std::nullopt;
        }
        version.parts.push_back(std::stol(std::string(part)));
        start = dot + 1;
    }
    return version;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
    const auto left = parseVersion(a);
    const auto right = parseVersion(b);
    // An unparsable version sorts below a parsable one, and two unparsable versions compare equal.
    if (!left || !right) return left ? 1 : (right ? -1 : 0);
    const size_t count = std::max(left->parts.size(), right->parts.size());
    for (size_t i = 0; i < count; ++i) {
        // Missing parts count as 0, so "1.4" and "1.4.0" reach the pre-release step as equal.
        const long l = i < left->parts.size() ? left->parts[i] : 0;
        const long r = i < right->parts.size() ? right->parts[i] : 0;
        if (l != r) return l < r ? -1 : 1;
    }
    if (left->preRelease == right->preRelease) return 0;
    if (left->preRelease.empty()) return 1;
    if (right->preRelease.empty()) return -1;
    // Pre-releases compare as plain strings, so "rc10" sorts before "rc9".
    return left->preRelease < right->preRelease ? -1 : 1;
}

bool isAcceptedUpdateUrl(std::string_view url) {
    if (startsWith(url, "https://")) return url.size() > 8;
    for (std::string_view loopback : {"http://127.0.0.1:", "http://127.0.0.1/",
                                      "http://localhost:", "http://localhost/", "http://[::1]:", "http://[::1]/"}) {
        if (startsWith(url, loopback)) return true;
    }
    return false;
}

Result<Release, ReleaseFeedError> parseReleaseFeed(std::string_view json) {
    // With exceptions off, bad JSON comes back as a discarded value instead of throwing.
    const auto document = nlohmann::json::parse(json, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        return fail(ReleaseFeedError{"the release feed is not a JSON object"});
    }
    const auto version = document.find("version");
    const auto url = document.find("url");
    if (version == document.end() || !version->is_string() || !parseVersion(version->get<std::string>())) {
        return fail(ReleaseFeedError{"the release feed has no valid \"version\""});
    }
    if (url == document.end() || !url->is_string() || !isAcceptedUpdateUrl(url->get<std::string>())) {
        return fail(ReleaseFeedError{"the release feed has no https \"url\""});
    }
    return Release{version->get<std::string>(), url->get<std::string>()};
}

}  // namespace quillmere

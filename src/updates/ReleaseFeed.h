#pragma once

// The release feed: a small JSON document that names the newest release,
//
//     {"version": "1.4.0", "url": "https://example.org/quillmere/releases/1.4.0"}
//
// and the comparison of version numbers.

#include "platform/Result.h"

#include <string>
#include <string_view>

namespace quillmere {

struct Release {
    std::string version;
    std::string url;  // the release page, shown in the browser

    bool operator==(const Release&) const = default;
};

struct ReleaseFeedError {
    std::string message;
    std::string description() const { return message; }
};

// Anything but an object with a "version" of dotted numbers and an https
// "url" (http only to this computer) is an error.
Result<Release, ReleaseFeedError> parseReleaseFeed(std::string_view json);

// -1, 0 or 1. Dotted numbers compared part by part, missing parts as 0; a
// leading "v" is ignored; a pre-release ("1.4.0-rc1") comes before its release.
int compareVersions(std::string_view a, std::string_view b);

// https to anywhere, or http to the loopback address (local mirrors and tests).
bool isAcceptedUpdateUrl(std::string_view url);

}  // namespace quillmere

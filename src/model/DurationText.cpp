#include "model/DurationText.h"

#include "model/DateFormatters.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace quillmere {

std::string formattedDuration(double seconds, bool zeroPadMinutes) {
    // A clock that stepped back gives a negative span; show zero rather than "0:-5".
    std::int64_t whole = 0;
    if (std::isfinite(seconds) && seconds > 0) {
        whole = seconds >= 9.2e18 ? INT64_MAX : static_cast<std::int64_t>(seconds);
    } else if (std::isinf(seconds) && seconds > 0) {
        whole = INT64_MAX;
    }
    const long long hours = whole / 3600;
    const long long minutes = whole % 3600 / 60;
    const long long secs = whole % 60;
    char text[48];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, secs);
    } else {
        std::snprintf(text, sizeof text, zeroPadMinutes ? "%02lld:%02lld" : "%lld:%02lld",
                      static_cast<long long>(whole / 60), secs);
    }
    return text;
}

std::string relativeDescription(DateTime start, DateTime now, const DateFormatters& formatters) {
    const double interval = std::chrono::duration<double>(now - start).count();
    if (interval < 60) return "just now";
    if (interval < 3600) return std::to_string(static_cast<long long>(interval / 60)) + " min ago";
    if (interval < 86400) return std::to_string(static_cast<long long>(interval / 3600)) + " hours ago";
    return formatters.shortDate(start);
}

}  // namespace quillmere

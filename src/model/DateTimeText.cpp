#include "model/DateTimeText.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

namespace quillmere {

namespace {

using std::chrono::duration_cast;
using std::chrono::floor;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::string formatWholeSeconds(std::int64_t epochSeconds, const char* suffix) {
    std::time_t t = static_cast<std::time_t>(epochSeconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%s", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec, suffix);
    return text;
}

bool readDigits(std::string_view text, size_t& pos, size_t count, int& value) {
    if (pos + count > text.size()) return false;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
        char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += count;
    return true;
}

bool expect(std::string_view text, size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

std::string formatISO8601(DateTime time) {
    return formatWholeSeconds(floor<seconds>(time.time_since_epoch()).count(), "Z");
}

std::string formatISO8601WithFractional(DateTime time) {
    auto total = floor<milliseconds>(time.time_since_epoch()).count();
    auto wholeSeconds = total >= 0 ? total / 1000 : (total - 999) / 1000;
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(total - wholeSeconds * 1000));
    return formatWholeSeconds(wholeSeconds, fraction);
}

std::optional<DateTime> parseISO8601(std::string_view text) {
    size_t pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!readDigits(text, pos, 4, year) || !expect(text, pos, '-') || !readDigits(text, pos, 2, month) ||
        !expect(text, pos, '-') || !readDigits(text, pos, 2, day) || !expect(text, pos, 'T') ||
        !readDigits(text, pos, 2, hour) || !expect(text, pos, ':') || !readDigits(text, pos, 2, minute) ||
        !expect(text, pos, ':') || !readDigits(text, pos, 2, second)) {
        return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    std::int64_t nanos = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        size_t digits = 0;
        std::int64_t scale = 100'000'000;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            nanos += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
            ++digits;
        }
        if (digits == 0) return std::nullopt;
    }
    int offsetSeconds = 0;
    if (pos < text.size() && text[pos] == 'Z') {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        int offsetHours = 0, offsetMinutes = 0;
        if (!readDigits(text, pos, 2, offsetHours) || !expect(text, pos, ':') ||
            !readDigits(text, pos, 2, offsetMinutes)) {
            return std::nullopt;
        }
        offsetSeconds = sign * (offsetHours * 3600 + offsetMinutes * 60);
    } else {
        return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;

    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    std::time_t epoch = timegm(&utc);
    // timegm normalises 31 February into March: reject dates that do not exist.
    if (utc.tm_mday != day || utc.tm_mon != month - 1) return std::nullopt;
    // The clock counts nanoseconds in 64 bits: about 292 years either side of 1970.
    const std::int64_t epochSeconds = static_cast<std::int64_t>(epoch) - offsetSeconds;
    constexpr std::int64_t kLimit = std::chrono::duration_cast<seconds>(DateTime::duration::max()).count() - 1;
    if (epochSeconds > kLimit || epochSeconds < -kLimit) return std::nullopt;
    auto sinceEpoch = seconds(epochSeconds) + std::chrono::nanoseconds(nanos);
    return DateTime(duration_cast<DateTime::duration>(sinceEpoch));
}

}  // namespace quillmere

#pragma once

// The date texts the application shows and writes, created once with the
// user's locale and time zone. The display forms follow the locale's own
// pattern for the fields they show (en_US: "Jan 15", "Jan 15, 2:30 PM",
// "2:30 PM"; a 24-hour locale shows 14:30). The file-name stamp and the ISO
// forms are fixed formats with ASCII digits, whatever the locale.
//
// Formatting is safe from any thread.

#include "model/Meeting.h"
#include "platform/UserPaths.h"

#include <memory>
#include <string>
#include <string_view>

namespace quillmere {

class DateFormatters {
public:
    // `locale`: a POSIX or ICU locale name ("de_DE.UTF-8", "en_US", "C");
    // empty or "C"/"POSIX" mean American English with POSIX conventions.
    // `timeZone`: an Olson name ("Europe/Berlin", ":Europe/Berlin"); empty or
    // unknown means the system's zone.
    DateFormatters(std::string_view locale, std::string_view timeZone);
    ~DateFormatters();
    DateFormatters(DateFormatters&&) noexcept;
    DateFormatters& operator=(DateFormatters&&) noexcept;

    // Locale from LC_ALL, LC_TIME, LANG (first set wins); zone from TZ.
    static DateFormatters fromEnvironment(const UserPaths::Environment& environment = UserPaths::processEnvironment);

    std::string shortDate(DateTime time) const;              // "Jan 15"
    std::string shortDateTime(DateTime time) const;          // "Jan 15, 2:30 PM"
    std::string timeOnly(DateTime time) const;               // "2:30 PM"
    std::string fileTimestamp(DateTime time) const;          // "2025-01-15 1430", local time
    std::string iso8601(DateTime time) const;                // "2025-01-15T14:30:00Z"
    std::string iso8601WithFractional(DateTime time) const;  // "2025-01-15T14:30:00.250Z"

    // The ICU locale and zone in use, for diagnostics.
    std::string localeName() const;
    std::string timeZoneName() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillmere

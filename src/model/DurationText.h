#pragma once

// Durations and ages as the application shows and writes them.

#include "model/Meeting.h"

#include <string>

namespace quillmere {

class DateFormatters;

// Whole seconds (the fraction is dropped): below an hour "7:05" ("07:05" with
// zero-padded minutes, the form of transcript timestamps), from an hour on
// "1:05:07". Negative and not-a-number values count as zero.
std::string formattedDuration(double seconds, bool zeroPadMinutes = false);

// "just now" below a minute, "12 min ago" below an hour, "3 hours ago" below a
// day, else the short date of `start`.
std::string relativeDescription(DateTime start, DateTime now, const DateFormatters& formatters);

}  // namespace quillmere

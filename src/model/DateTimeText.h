#pragma once

// Internet date-time text (ISO 8601 in UTC), the form JSON files store.

#include "model/Meeting.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// "2025-01-15T14:30:00Z": whole seconds, fraction dropped.
std::string formatISO8601(DateTime time);
// "2025-01-15T14:30:00.250Z": milliseconds.
std::string formatISO8601WithFractional(DateTime time);
// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)"; nullopt for anything else.
std::optional<DateTime> parseISO8601(std::string_view text);

}  // namespace quillmere

#pragma once

// The meeting list of the sidebar as data: the search filter over title,
// attendees and tags, and the day sections ("Today", "Yesterday", then
// dates), newest day first.

#include "model/Meeting.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quillmere {

class DateFormatters;

// The meetings of `meetings` whose title, an attendee or a tag contains
// `searchText` regardless of case, in list order; all of them when the text
// is empty. Whitespace counts as text.
std::vector<const Meeting*> filteredMeetings(const std::vector<Meeting>& meetings, const std::string& searchText);

// The local calendar day of a moment, as a day number (consecutive days differ by one).
using LocalDayOf = std::function<std::int64_t(DateTime)>;
// The process's time zone (TZ or the system's).
std::int64_t systemLocalDay(DateTime time);

struct SidebarSection {
    std::string title;
    std::vector<const Meeting*> meetings;  // in the order of the list they came from
};

std::vector<SidebarSection> groupByDay(const std::vector<const Meeting*>& meetings, DateTime now,
                                       const DateFormatters& formatters, const LocalDayOf& dayOf = systemLocalDay);

}  // namespace quillmere

/*
 * Turns the meeting list into sidebar data in two steps: filteredMeetings() keeps pointers to the
 * meetings matching a case-folded substring search, and groupByDay() buckets those pointers by
 * local calendar day under a title. The pointers point into the caller's vector, so they are valid
 * only while that vector is not resized or destroyed.
 */
#include "presenters/SidebarModel.h"

#include "model/DateFormatters.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <ctime>
#include <map>

namespace quillmere {
namespace {

// Case-folded, so that a search matches whatever the case of either side.
std::string folded(const std::string& text) {
    std::string result;
    // ICU full case folding, so "Budget" and "BUDGET" both fold to "budget" and match each other.
    icu::UnicodeString::fromUTF8(text).foldCase().toUTF8String(result);
    return result;
}

bool contains(const std::string& value, const std::string& foldedQuery) {
    // The value is folded on every call, so each search folds every title, attendee and tag anew.
    return folded(value).find(foldedQuery) != std::string::npos;
}

bool anyContains(const std::vector<std::string>& values, const std::string& foldedQuery) {
    return std::any_of(values.begin(), values.end(),
                       [&](const std::string& value) { return contains(value, foldedQuery); });
}

}  // namespace

std::vector<const Meeting*> filteredMeetings(const std::vector<Meeting>& meetings, const std::string& searchText) {
    std::vector<const Meeting*> result;
    result.reserve(meetings.size());
    // An empty query skips folding entirely; a query of one space is not empty and matches only
    // text that contains a space.
    if (searchText.empty()) {
        for (const auto& meeting : meetings) result.push_back(&meeting);
        return result;
    }
    const std::string query = folded(searchText);
    for (const auto& meeting : meetings) {
        if (contains(meeting.title, query) || anyContains(meeting.attendees, query) ||
            anyContains(meeting.tags, query)) {
            result.push_back(&meeting);
        }
    }
    return result;
}

std::int64_t systemLocalDay(DateTime time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    // Days from the civil date (proleptic Gregorian), independent of the offset.
    const std::chrono::year_month_day date{std::chrono::year{local.tm_year + 1900},
                                           std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                           std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
    // Counted from the epoch's civil day, so the day after it gives 1 and the day before gives -1;
    // consecutive local days differ by exactly one.
    return std::chrono::sys_days(date).time_since_epoch().count();
}

std::vector<SidebarSection> groupByDay(const std::vector<const Meeting*>& meetings, DateTime now,
                                       const DateFormatters& formatters, const LocalDayOf& dayOf) {
    const std::int64_t today = dayOf(now);
    // Descending keys put the newest day first.
    std::map<std::int64_t, SidebarSection, std::greater<>> byDay;
    for (const Meeting* meeting : meetings) {
        const std::int64_t day = dayOf(meeting->startTime);
        auto [entry, inserted] = byDay.try_emplace(day);
        // The title is set only when a day's section is created, from the first meeting that lands
        // in it.
        if (inserted) {
            if (day == today) {
                entry->second.title = "Today";
            } else if (day == today - 1) {
                entry->second.title = "Yesterday";
            } else {
                // Any other day, including a future one, is titled with its date.
                entry->second.title = formatters.shortDate(meeting->startTime);
            }
        }
        entry->second.meetings.push_back(meeting);
    }
    std::vector<SidebarSection> sections;
    sections.reserve(byDay.size());
    for (auto& [day, section] : byDay) sections.push_back(std::move(section));
    return sections;
}

}  // namespace quillmere

/*
 * Checks the sidebar's search filter and its grouping of meetings into day sections.
 * filteredMeetings returns pointers into the given vector. groupByDay takes those pointers with
 * the current time, date formatters and a function that maps a time to a day number, so each test
 * picks the time zone through the function it passes. The helpers here turn results into titles
 * and compute a UTC day index.
 */
#include "presenters/SidebarModel.h"

#include "ui/UiTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Collects titles so that filter and section results compare as a plain list.
std::vector<std::string> titles(const std::vector<const Meeting*>& meetings) {
    std::vector<std::string> result;
    for (const Meeting* meeting : meetings) result.push_back(meeting->title);
    return result;
}

// Floors a time to whole days and counts them since the epoch, so every time on the same UTC date
// yields the same integer.
std::int64_t utcDay(DateTime time) { return std::chrono::floor<std::chrono::days>(time).time_since_epoch().count(); }

TEST(SidebarFilter, MatchesTitleAttendeesAndTagsRegardlessOfCase) {
    const auto start = januaryFifteenth();
    Meeting notesOnly = meetingAt("Budget", start, 60s);
    notesOnly.notes = "Anna will send the numbers";
    // "ANNA" matches the attendee "Anna Lee", the letters inside "Hannah's" and the tag
    // "ANNApolis". The meeting whose notes alone mention Anna must not match, so notes are not
    // searched.
    const std::vector<Meeting> meetings{
        meetingAt("Weekly sync", start, 60s, {"Anna Lee"}), meetingAt("Hannah's onboarding", start, 60s), notesOnly,
        meetingAt("Retro", start, 60s, {}, {"meeting", "ANNApolis"}), meetingAt("Ärger im Büro", start, 60s)};
    EXPECT_THAT(titles(filteredMeetings(meetings, "ANNA")), ElementsAre("Weekly sync", "Hannah's onboarding", "Retro"));
    // Case folding must cover non-ASCII letters: a query with a lower-case umlaut finds the title
    // that starts with the capital.
    EXPECT_THAT(titles(filteredMeetings(meetings, "äRGER")), ElementsAre("Ärger im Büro"));
    // An empty query keeps every meeting.
    EXPECT_EQ(filteredMeetings(meetings, "").size(), meetings.size());
    // A space is text too: only what holds a space matches.
    EXPECT_THAT(titles(filteredMeetings(meetings, " ")),
                ElementsAre("Weekly sync", "Hannah's onboarding", "Ärger im Büro"));
    EXPECT_TRUE(filteredMeetings(meetings, "zzz").empty());
}

TEST(SidebarSections, GroupByLocalDayNewestFirstKeepingListOrder) {
    const DateFormatters formatters("en_US", "UTC");
    const auto now = januaryFifteenth();  // 14:05 on the 15th
    const auto midnight = std::chrono::floor<std::chrono::days>(now);
    const std::vector<Meeting> meetings{
        meetingAt("Just after midnight", midnight + 1min, 60s), meetingAt("Before midnight", midnight - 1min, 60s),
        meetingAt("Morning", midnight + 9h, 60s), meetingAt("Last week", midnight - 6 * 24h, 60s)};
    // With the UTC day function, one minute before midnight falls on the 14th and becomes
    // Yesterday. Six days back lands on the 9th and is titled with its short date. Sections run
    // newest first.
    const auto sections = groupByDay(filteredMeetings(meetings, ""), now, formatters, utcDay);
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].title, "Today");
    // Within a section the list order is kept rather than sorted by time.
    EXPECT_THAT(titles(sections[0].meetings), ElementsAre("Just after midnight", "Morning"));
    EXPECT_EQ(sections[1].title, "Yesterday");
    EXPECT_THAT(titles(sections[1].meetings), ElementsAre("Before midnight"));
    EXPECT_EQ(sections[2].title, "Jan 9");
}

TEST(SidebarSections, TheLocalDayDecidesNotUtc) {
    const DateFormatters formatters("en_US", "UTC");
    // Two hours east of UTC: 23:00 UTC on the 14th is already the 15th there.
    const auto eastDay = [](DateTime time) { return utcDay(time + 2h); };
    const auto midnight = std::chrono::floor<std::chrono::days>(januaryFifteenth());
    const std::vector<Meeting> meetings{meetingAt("Late call", midnight - 1h, 60s)};
    const auto sections = groupByDay(filteredMeetings(meetings, ""), januaryFifteenth(), formatters, eastDay);
    ASSERT_EQ(sections.size(), 1u);
    // The late call lands in Today because the passed day function decides the day, not UTC.
    EXPECT_EQ(sections[0].title, "Today");
}

}  // namespace
}  // namespace quillmere::testing

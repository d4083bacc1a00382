#include "model/DateFormatters.h"
#include "model/DurationText.h"

#include "transcripts/TranscriptTestSupport.h"

#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <optional>

namespace quillmere {
namespace {

using testing::utc;

TEST(FormattedDuration, TruncatesSecondsAndSwitchesToHoursAtOneHour) {
    struct Case {
        double seconds;
        bool zeroPad;
        const char* text;
    };
    const Case cases[] = {
        {0, false, "0:00"},
        {7.9, false, "0:07"},
        {425, false, "7:05"},
        {3599.99, false, "59:59"},
        {3600, false, "1:00:00"},
        {3907, false, "1:05:07"},
        {360000, false, "100:00:00"},
        {5, true, "00:05"},
        {754, true, "12:34"},
        {3599.9, true, "59:59"},
        {3600.2, true, "1:00:00"},
        // A clock that stepped back must not show "0:-5".
        {-5.5, false, "0:00"},
        {-0.2, true, "00:00"},
        {std::nan(""), false, "0:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(formattedDuration(c.seconds, c.zeroPad), c.text) << c.seconds;
}

TEST(RelativeDescription, MinutesHoursThenTheShortDate) {
    const DateFormatters formatters("en_US", "UTC");
    const auto start = utc(2025, 1, 15, 14, 30);
    using std::chrono::seconds;
    struct Case {
        seconds age;
        const char* text;
    };
    const Case cases[] = {
        {seconds(-120), "just now"},      {seconds(0), "just now"},      {seconds(59), "just now"},
        {seconds(60), "1 min ago"},       {seconds(3599), "59 min ago"}, {seconds(3600), "1 hours ago"},
        {seconds(86399), "23 hours ago"}, {seconds(86400), "Jan 15"},    {seconds(86400 * 40), "Jan 15"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(relativeDescription(start, start + c.age, formatters), c.text) << c.age.count();
}

TEST(DateFormatters, AmericanEnglishRendersTheClassicPatterns) {
    const DateFormatters formatters("en_US.UTF-8", "America/New_York");
    const auto time = utc(2025, 1, 15, 19, 30, 45);  // 14:30 in New York
    EXPECT_EQ(formatters.shortDate(time), "Jan 15");
    EXPECT_EQ(formatters.shortDateTime(time), "Jan 15, 2:30 PM");
    EXPECT_EQ(formatters.timeOnly(time), "2:30 PM");
    EXPECT_EQ(formatters.timeOnly(utc(2025, 1, 15, 5, 5)), "12:05 AM");
    EXPECT_EQ(formatters.fileTimestamp(time), "2025-01-15 1430");
    EXPECT_EQ(formatters.iso8601(time), "2025-01-15T19:30:45Z");
    EXPECT_EQ(formatters.iso8601WithFractional(time + std::chrono::milliseconds(250)), "2025-01-15T19:30:45.250Z");
}

TEST(DateFormatters, OtherLocalesUseTheirOwnOrderAndClockButFileStampsStayFixed) {
    const auto time = utc(2025, 1, 15, 13, 30);
    const DateFormatters german("de_DE.UTF-8@euro", "Europe/Berlin");
    EXPECT_EQ(german.timeOnly(time), "14:30");
    EXPECT_EQ(german.shortDateTime(time), "15. Jan., 14:30");
    EXPECT_EQ(german.fileTimestamp(time), "2025-01-15 1430");

    const DateFormatters british("en_GB", "Europe/London");
    EXPECT_EQ(british.shortDate(time), "15 Jan");
    EXPECT_EQ(british.timeOnly(time), "13:30");

    // Arabic digits and the Buddhist calendar never reach a file name.
    EXPECT_EQ(DateFormatters("ar_EG", "Africa/Cairo").fileTimestamp(time), "2025-01-15 1530");
    EXPECT_EQ(DateFormatters("th_TH", "Asia/Bangkok").fileTimestamp(time), "2025-01-15 2030");
}

TEST(DateFormatters, EnvironmentChoosesLocaleAndZoneWithPosixPrecedence) {
    auto environment = [](std::map<std::string, std::string> values) {
        return [values](const std::string& name) -> std::optional<std::string> {
            auto found = values.find(name);
            if (found == values.end()) return std::nullopt;
            return found->second;
        };
    };
    const auto time = utc(2025, 7, 1, 12, 0);
    auto formatters = DateFormatters::fromEnvironment(
        environment({{"LANG", "en_US.UTF-8"}, {"LC_TIME", "de_DE.UTF-8"}, {"TZ", ":Europe/Berlin"}}));
    EXPECT_EQ(formatters.timeOnly(time), "14:00");
    EXPECT_EQ(formatters.timeZoneName(), "Europe/Berlin");

    formatters = DateFormatters::fromEnvironment(
        environment({{"LC_ALL", "C"}, {"LC_TIME", "de_DE.UTF-8"}, {"TZ", "America/Los_Angeles"}}));
    EXPECT_EQ(formatters.timeOnly(time), "5:00 AM");
    EXPECT_EQ(formatters.localeName(), "en_US_POSIX");

    // An unknown zone falls back to the system's, never to a bogus one.
    formatters = DateFormatters::fromEnvironment(environment({{"TZ", "Not/AZone"}}));
    EXPECT_NE(formatters.timeZoneName(), "Etc/Unknown");
}

}  // namespace
}  // namespace quillmere

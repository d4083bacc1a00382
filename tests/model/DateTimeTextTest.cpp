#include "model/DateTimeText.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

using namespace std::chrono;

DateTime at(sys_days day, hours h, minutes m, seconds s, milliseconds ms = milliseconds(0)) {
    return DateTime(duration_cast<DateTime::duration>(day.time_since_epoch() + h + m + s + ms));
}

TEST(DateTimeText, FormatsInUtcWithAndWithoutFraction) {
    auto time = at(2025y / January / 15, hours(14), minutes(30), seconds(0), milliseconds(250));
    EXPECT_EQ(formatISO8601(time), "2025-01-15T14:30:00Z");
    EXPECT_EQ(formatISO8601WithFractional(time), "2025-01-15T14:30:00.250Z");
    // Before 1970 the fraction still counts forward from the whole second.
    auto early = DateTime(duration_cast<DateTime::duration>(milliseconds(-1)));
    EXPECT_EQ(formatISO8601WithFractional(early), "1969-12-31T23:59:59.999Z");
}

TEST(DateTimeText, ParsesTheFormsWeWriteAndOffsets) {
    auto expected = at(2025y / January / 15, hours(14), minutes(30), seconds(0));
    EXPECT_EQ(parseISO8601("2025-01-15T14:30:00Z"), expected);
    EXPECT_EQ(parseISO8601("2025-01-15T15:30:00+01:00"), expected);
    EXPECT_EQ(parseISO8601("2025-01-15T14:30:00.5Z"), expected + milliseconds(500));
}

TEST(DateTimeText, RejectsMalformedText) {
    for (const char* bad : {"", "2025-01-15", "2025-01-15 14:30:00Z", "2025-01-15T14:30:00", "2025-13-01T00:00:00Z",
                            "2025-02-30T00:00:00Z", "2025-01-15T14:30:00Zjunk", "2025-01-15T14:30:00.Z",
                            "2025-01-15T24:00:00Z", "２０２５-01-15T14:30:00Z",
                            // Outside what the clock can hold.
                            "2263-01-01T00:00:00Z", "9999-12-31T23:59:59Z", "1600-01-01T00:00:00Z"}) {
        EXPECT_FALSE(parseISO8601(bad)) << bad;
    }
}

}  // namespace
}  // namespace quillmere

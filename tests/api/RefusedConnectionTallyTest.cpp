// The refusal log lines against a clock the test moves.

#include "api/RefusedConnectionTally.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Clock = RefusedConnectionTally::Clock;

TEST(RefusedConnectionTally, AFloodCostsOneLineAtOnceAndOneSummaryPerInterval) {
    RefusedConnectionTally tally(60s);
    const Clock::time_point start{};
    std::vector<std::string> lines;
    auto keep = [&](std::optional<std::string> line) {
        if (line) lines.push_back(*line);
    };

    // 64 800 refusals in 30 s, of two users and one unknown owner.
    for (int i = 0; i < 64800; ++i) {
        const auto at = start + std::chrono::microseconds(i * 463);
        if (i % 100 == 99) {
            keep(tally.refused(std::nullopt, "not in the table", at));
        } else {
            keep(tally.refused(i % 2 == 0 ? 1001 : 1002, {}, at));
        }
        if (i % 1000 == 0) keep(tally.due(at));
    }
    ASSERT_EQ(lines.size(), 1u) << "only the first, at once";
    EXPECT_THAT(lines[0], HasSubstr("user 1001"));

    keep(tally.due(start + 59s));
    EXPECT_EQ(lines.size(), 1u) << "not before the interval is over";
    keep(tally.due(start + 60s));
    ASSERT_EQ(lines.size(), 2u);
    // The summary carries the counts (what a reader needs), whatever its wording.
    EXPECT_THAT(lines[1], HasSubstr("64799"));
    EXPECT_THAT(lines[1], HasSubstr("1001"));
    EXPECT_THAT(lines[1], HasSubstr("1002"));
    EXPECT_THAT(lines[1], HasSubstr("not in the table"));
    EXPECT_EQ(tally.total(), 64800u);

    // Nothing counted since: no line, and after a quiet interval the next
    // refusal is logged at once again.
    keep(tally.due(start + 120s));
    keep(tally.due(start + 180s));
    EXPECT_EQ(lines.size(), 2u);
    keep(tally.refused(1003, {}, start + 200s));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_THAT(lines[2], HasSubstr("1003"));
}

TEST(RefusedConnectionTally, RefusalsThatNeverSeeAnotherIntervalAreFlushed) {
    RefusedConnectionTally tally(60s);
    const Clock::time_point start{};
    ASSERT_TRUE(tally.refused(1001, {}, start).has_value());
    EXPECT_FALSE(tally.flush().has_value()) << "the one refusal was logged already";
    EXPECT_FALSE(tally.refused(1001, {}, start + 1s).has_value());
    EXPECT_FALSE(tally.refused(1001, {}, start + 2s).has_value());
    const auto last = tally.flush();
    ASSERT_TRUE(last.has_value());
    EXPECT_THAT(*last, HasSubstr("2"));
    EXPECT_FALSE(tally.flush().has_value());

    // A refusal that arrives when the interval is over brings the summary
    // out and is itself counted in the next one.
    RefusedConnectionTally busy(60s);
    ASSERT_TRUE(busy.refused(1001, {}, start).has_value());
    EXPECT_FALSE(busy.refused(1001, {}, start + 10s).has_value());
    EXPECT_TRUE(busy.refused(1001, {}, start + 61s).has_value());
    EXPECT_FALSE(busy.due(start + 100s).has_value());
    EXPECT_TRUE(busy.due(start + 121s).has_value());
}

}  // namespace
}  // namespace quillmere

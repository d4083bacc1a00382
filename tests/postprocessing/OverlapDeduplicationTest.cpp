#include "postprocessing/OverlapDeduplication.h"

#include "platform/Log.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

struct DedupRow {
    std::string previous;
    std::string text;
    std::string expected;
    std::int64_t removed;
};

TEST(DeduplicateOverlap, RemovesTheLongestRepeatedLeadingRun) {
    const std::vector<DedupRow> rows{
        {"we should ship it next week", "ship it next week and then review", "and then review", 4},
        {"ship it next week", "Ship it next week.", "week.", 3},          // "week." is not "week"
        {"the plan is fine", "the plan changed", "the plan changed", 0},  // two words are coincidence
        {"a b c d", "b c d e", "e", 3},
        {"one two three four five", "one two three four five six", "five six", 4},
        {"x", "", "", 0},
        {"", "a b c", "a b c", 0},
        {"nothing alike", "a  b   c", "a  b   c", 0},  // unchanged text keeps its spaces
        {"a b c", "A  B c  d   e", "d e", 3},          // removed words: the rest is re-joined
        {"\u00C9T\u00C9 d\u00E9j\u00E0 vu", "\u00E9t\u00E9 D\u00C9J\u00C0 VU encore", "encore", 3},
        {"one two\nthree four", "two\nthree four five", "two\nthree four five", 0},  // line breaks join words
        {"one two three",
         "one two three"
         "\xF0\x9F\x98\x80 x",
         "one two three\xF0\x9F\x98\x80 x", 0},
    };
    for (const DedupRow& row : rows) {
        const DeduplicationResult result = deduplicateOverlap(row.previous, row.text);
        EXPECT_EQ(result.text, row.expected) << "previous \"" << row.previous << "\", new \"" << row.text << "\"";
        EXPECT_EQ(result.wordsRemoved, row.removed)
            << "previous \"" << row.previous << "\", new \"" << row.text << "\"";
    }
}

TEST(DeduplicateOverlap, CapsAndLogsWhenAlmostEverythingWouldGo) {
    ScopedLogCapture capture;
    const DeduplicationResult result = deduplicateOverlap("alpha beta gamma delta", "alpha beta gamma");
    EXPECT_EQ(result, (DeduplicationResult{"gamma", 2}));
    EXPECT_EQ(capture.sink().messages("Dedup"),
              std::vector<std::string>{"Dedup safety cap: would strip 3/3 words, capping to 2"});
}

TEST(DeduplicateOverlap, NoLogWithoutCap) {
    ScopedLogCapture capture;
    (void)deduplicateOverlap("we should ship it next week", "ship it next week and then review");
    EXPECT_TRUE(capture.sink().messages("Dedup").empty());
}

}  // namespace
}  // namespace quillmere

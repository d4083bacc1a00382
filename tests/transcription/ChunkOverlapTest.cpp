/*
 * Table-driven tests for two overlap helpers. `overlappingWordCount` compares the timed words
 * already delivered with the next pass's timed words and returns how many leading words of the
 * next pass they already cover. `deduplicateChunkOverlap` compares an earlier chunk's ending text
 * with a later chunk's text, drops the later text's leading words that repeat it, and reports how
 * many it dropped. Each test walks a case table under `SCOPED_TRACE`, so a failure names its row.
 */
#include "transcription/ChunkOverlap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace quillmere {
namespace {

// "word@start-end ..." in seconds of recording time.
std::vector<RecognizedWord> words(const std::string& text) {
    // Parses "word@start-end" pieces into timed words; an empty string gives no words, which the
    // "nothing delivered yet" row relies on.
    std::vector<RecognizedWord> out;
    std::istringstream in(text);
    std::string piece;
    // Extraction splits on any run of whitespace, so pieces may be separated by one space or
    // several.
    while (in >> piece) {
        // The dash is searched from the '@' on, so only the dash between the two times splits
        // them.
        const auto at = piece.find('@');
        const auto dash = piece.find('-', at);
        out.push_back(
            {piece.substr(0, at), {std::stod(piece.substr(at + 1, dash - at - 1)), std::stod(piece.substr(dash + 1))}});
    }
    return out;
}

// The counts show that matching goes by both text and time. Identical words count even when the
// next pass's times drift (rows 1 and 2), and a misheard word inside the overlap
// ("released"/"release") still counts. The same words said 20 s later count as nothing.
TEST(ChunkOverlapTest, TheLaterPassContinuesWhereTheDeliveredWordsEnd) {
    struct Case {
        const char* name;
        const char* delivered;
        const char* next;
        // How many leading words of `next` are taken as already delivered; 0 means all of `next`
        // is new.
        size_t expected;
    };
    const Case cases[] = {
        {"the same words at the same times", "can@9.12-9.48 do@9.48-9.64 for@9.64-9.94 your@9.94-9.96",
         "ask@8.30-8.59 what@8.74-8.86 you@9.00-9.00 can@9.01-9.24 do@9.24-9.40 for@9.40-9.64 your@9.64-9.95 "
         "country.@9.95-11.00",
         7},
        {"the later pass's times run late: the text places the cut",
         "we@3.0-3.3 ship@3.3-3.8 it@3.8-4.0 next@4.0-4.5 week@4.5-5.0",
         "we@3.4-3.7 ship@3.7-4.2 it@4.2-4.5 next@4.5-4.9 week@5.1-5.45 and@5.5-5.7 then@5.7-6.0", 5},
        {"the cut garbled the delivered end: by time, nothing repeated and nothing lost",
         "fine@8.1-8.4 to@8.76-8.76 me,@8.76-9.2 the@9.24-9.45 marketing@9.5-9.7 can@9.7-9.8 be@9.8-9.9 done.@9.9-10.0",
         "the@9.24-9.45 marketing@9.50-10.20 campaign@10.20-10.72 starts@11.09-11.32 on@11.32-11.42", 2},
        {"a word heard differently in the overlap",
         "share@20.0-20.4 the@20.4-20.5 released@20.5-21.0 schedule@21.0-21.6 today.@21.6-22.0",
         "share@20.1-20.5 the@20.5-20.6 release@20.6-21.1 schedule@21.1-21.7 today.@21.7-22.1 thanks@22.4-22.9", 5},
        {"two matching words right at the end count", "report@9.0-9.5 of@9.5-9.7 the@9.7-10.0",
         "of@9.9-10.1 the@10.1-10.3 quarter@10.4-10.9", 2},
        {"the same words said again much later are new", "thank@8.0-8.3 you@8.3-8.6 very@8.6-8.9 much@8.9-9.3",
         "thank@30.2-30.5 you@30.5-30.8 very@30.8-31.1 much@31.1-31.5", 0},
        {"a pass over audio delivered already adds nothing", "alpha@1.0-1.5 beta@1.5-2.0 gamma@2.0-2.5",
         "alpha@1.1-1.6 beta@1.6-2.1 gamma@2.1-2.4", 3},
        {"nothing delivered yet", "", "alpha@1.0-1.5", 0},
        {"later words only", "alpha@1.0-1.5", "beta@1.6-2.0 gamma@2.0-2.5", 0},
    };
    // Every row runs on its own; no state carries from one row to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto delivered = words(c.delivered);
        const auto next = words(c.next);
        EXPECT_EQ(overlappingWordCount(delivered, next), c.expected);
    }
}

// The rows cover cases where the cut changed the words on either side of the seam: an added full
// stop, a changed capital, a garbled first word, or a word heard differently. Text that differs
// too much is left whole. The last row shows that five matching words still remove only four,
// leaving "five six".
TEST(ChunkOverlapTest, DeduplicationByTextToleratesWhatTheCutDoesToTheWordsAroundIt) {
    struct Case {
        const char* suffix;
        // The later chunk's text, compared at its start with the earlier `suffix`.
        const char* text;
        const char* expected;
        // How many leading words of `text` were dropped to reach `expected`.
        std::int64_t removed;
    };
    const Case cases[] = {
        // The earlier chunk was cut mid-sentence and got a full stop.
        {"before Friday. We decided to move.", "decided to move the launch", "the launch", 3},
        {"we decided to move?", "We decided to move the launch", "the launch", 4},
        // A real full stop on both sides still counts as it is.
        {"we ship it next week.", "ship it next week. And then we review", "And then we review", 4},
        // The later chunk starts inside a word and garbles it.
        {"the quick brown fox stump over the lazy dog.", "Jump over the lazy dog. Please send", "Please send", 5},
        {"she let the fresh air into the kitchen", "Tea hair, in the kitchen and left",
         "Tea hair, in the kitchen and left", 0},
        {"she let the fresh air into the kitchen", "a tea air into the kitchen and left", "and left", 6},
        // A word of the overlap heard differently the second time.
        {"lunch, everyone on the call agreed to share the released schedule as soon as possible.",
         "Everyone on the call agreed to share the release schedule as soon as possible. The legal department will "
         "renew the marketing website at the next meeting.",
         "The legal department will renew the marketing website at the next meeting.", 14},
        // Garbled words at both edges of the cut.
        {"approved the holiday calendar at the neck.",
         "approved the holiday calendar at the next meeting. The sales director would like to simplify",
         "next meeting. The sales director would like to simplify", 6},
        {"the small kitchen. The quick roundfuck stump over the lazy dog. Please end the meeting note still.",
         "Jump over the lazy dog. Please send the meeting notes to everyone on the team before Friday.",
         "notes to everyone on the team before Friday.", 9},
        // Too different, or no overlap at all: nothing removed.
        {"alpha beta gamma delta epsilon", "alpha zeta gamma eta epsilon more words",
         "alpha zeta gamma eta epsilon more words", 0},
        {"we talked about the budget for the quarter", "then we moved on to hiring plans for the team",
         "then we moved on to hiring plans for the team", 0},
        // Plain cases behave as deduplicateOverlap does.
        {"alpha beta gamma", "delta  epsilon zeta eta", "delta  epsilon zeta eta", 0},
        {"a b c d", "x c d e f", "x c d e f", 0},
        {"", "anything at all", "anything at all", 0},
        // Dropping a leading word never gets round the safety cap.
        {"one two three four five", "one two three four five six", "five six", 4},
    };
    // Rows are independent; each call gets only its own suffix and text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The result carries both the remaining text and the count, and the two are checked
        // separately because a row may keep its text unchanged while removing nothing.
        const auto result = deduplicateChunkOverlap(c.suffix, c.text);
        EXPECT_EQ(result.text, c.expected);
        EXPECT_EQ(result.wordsRemoved, c.removed);
    }
}

}  // namespace
}  // namespace quillmere

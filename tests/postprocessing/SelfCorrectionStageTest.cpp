#include "postprocessing/SelfCorrectionStage.h"

#include "StageTestSupport.h"
#include "postprocessing/UnicodeText.h"

#include <gtest/gtest.h>

#include <random>

namespace quillmere {
namespace {

using testing::expectRows;

TEST(SelfCorrectionStage, AppliesSpokenCorrections) {
    expectRows(SelfCorrectionStage(), {
        {"Let's meet Tuesday, no, Wednesday", "Let's meet Wednesday"},
        {"I have no idea", "I idea"},              // any word ending in "no" before another word
        {"the piano music", "the music"},
        {"go to Paris I mean London", "go London"},
        {"go to Paris i mean London", "go London"},
        {"set it to five actually make that six", "set it to five six"},
        {"change that to Friday", "Friday"},
        {"wait, not Monday but Friday", "Friday"},
        {"Send the report. Call Bob scratch that. Email Bob.", "Send the report.. Email Bob."},
        {"I never mind the noise", " the noise"},
        {"SCRATCH THAT", ""},
        {"a. b delete that c", "a. c"},
        {"one scratch that two never mind three", " three"},  // up to the last phrase of the sentence
        {"one scratch that. two never mind. three", ".. three"},
        {"scratch thatch", "scratch thatch"},                   // the phrase must end at a word boundary
        {"no way", "no way"},
        {"Treffen am Dienstag, no, Mittwoch", "Treffen am Mittwoch"},
        {"caf\u00E9, no, th\u00E9", "th\u00E9"},
        {"Tuesday no" DELIM "Wednesday", "Tuesday no" DELIM "Wednesday"},  // the delimiter is not whitespace
        {"It works." DELIM "scratch that", "It works."},                  // a rewrite may remove a delimiter
        {"", ""},
    });
}

TEST(SelfCorrectionStage, NameAndFlag) {
    EXPECT_EQ(SelfCorrectionStage().name(), "Self-Correction");
    EXPECT_TRUE(SelfCorrectionStage().isEnabled());
}

// The retraction rule runs as a linear scan; it must give exactly what the
// single expression gives. Random texts built from the pieces that matter.
TEST(SelfCorrectionStage, RetractionScanMatchesTheExpression) {
    const std::vector<std::string> pieces{
        "scratch that", "delete that", "never mind", "SCRATCH THAT", "Never Mind", "scratch  that", ".", "!", "?",
        " ", "  ", "a", "bob", "\n", ",", "x", "scratch", "that", "mind", "never", DELIM, "\u00E9", "thatx",
        "\xF0\x9F\x98\x80"};
    std::mt19937 random(20240611);
    int rewritten = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int count = static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
        const icu::UnicodeString unicode = fromUtf8(text);
        const std::string expected = toUtf8(detail::deleteRetractedSentencesByPattern(unicode));
        ASSERT_EQ(toUtf8(detail::deleteRetractedSentences(unicode)), expected)
            << "on \"" << testing::visible(text) << "\"";
        if (expected != text) ++rewritten;
    }
    EXPECT_GT(rewritten, 2000) << "the random texts must exercise the rule";
}

// Rule 1 runs in a form with atomic groups; it must match exactly what the
// expression as written matches.
TEST(SelfCorrectionStage, NoRuleMatchesTheExpressionAsWritten) {
    const std::vector<std::string> pieces{"no", "NO", "No", " ", "  ", "\t", "\n", ",", "piano", "x", "nox", "Tuesday",
                                          "\u00E9", "_", "1", ".", "casino", DELIM, "\u0301", "n", "o"};
    std::mt19937 random(77);
    int rewritten = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int count = static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
        const icu::UnicodeString unicode = fromUtf8(text);
        const std::string expected = toUtf8(detail::replaceNoCorrectionsAsWritten(unicode));
        ASSERT_EQ(toUtf8(detail::replaceNoCorrections(unicode)), expected) << "on \"" << testing::visible(text) << "\"";
        if (expected != text) ++rewritten;
    }
    EXPECT_GT(rewritten, 1000) << "the random texts must exercise the rule";
}

TEST(SelfCorrectionStage, LongWhitespaceRunsStayLinear) {
    // As written, rule 1 backtracks quadratically here (minutes for this text).
    const std::string text = "a" + std::string(100000, ' ') + "no" + std::string(100000, ' ') + ".";
    EXPECT_EQ(SelfCorrectionStage().process(text), text);
}

TEST(SelfCorrectionStage, LongTextWithoutSentenceEndsStaysLinear) {
    // 100,000 words and no sentence end: the expression backtracks quadratically
    // here; the scan must not.
    std::string text;
    for (int i = 0; i < 100000; ++i) text += "word ";
    text += "never mind the rest";
    EXPECT_EQ(SelfCorrectionStage().process(text), " the rest");
}

}  // namespace
}  // namespace quillmere

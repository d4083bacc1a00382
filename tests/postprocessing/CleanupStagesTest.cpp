/*
 * Tests each cleanup stage on its own through expectRows tables, where every row pairs an input
 * with the stage's exact output. The tables pin word boundaries, Unicode case and whitespace
 * rules, and the handling of the DELIM segment delimiter. A long input checks that many fillers
 * after a large gap still give the right result. Broken UTF-8 is shown to be repaired before any
 * rewriting. A seeded random test compares the plain-text shortcuts of stutter removal and
 * capitalization with their general ICU forms.
 */
#include "postprocessing/CleanupStages.h"

#include "postprocessing/StageTestSupport.h"

#include "postprocessing/RegexPatterns.h"
#include "postprocessing/UnicodeText.h"

#include <gtest/gtest.h>

#include <random>

namespace quillmere {
namespace {

using testing::expectRows;
using testing::Row;

// A filler is removed with the whitespace after it. At the end of the text the space before it
// goes as well ("so um" gives "so"). Only whole words match, so "hammer" and "umbrella" stay.
TEST(FillerRemovalStage, RemovesHesitationsWithTheWhitespaceAfterThem) {
    expectRows(FillerRemovalStage(),
               {
                   {"Ummm okay", "okay"},
                   {"uh uhhh errr ahh done", "done"},
                   {"hammer", "hammer"},
                   {"her", "her"},
                   {"umbrella", "umbrella"},
                   {"so um", "so"},
                   {"I um think", "I think"},
                   {"um\n\nnext", "next"},             // the whitespace after a filler includes line breaks
                   {"\n okay um", "\n okay"},          // line breaks at the ends are not trimmed
                   {"\t\u00A0um okay\u2003", "okay"},  // tab and Unicode space separators are
                   {"h\u00FCmm", "h\u00FCmm"},         // non-ASCII letters are word characters: no boundary
                   {"\u00FCmm", "\u00FCmm"},
                   {"u\u0308mm", "u\u0308mm"},                       // u with a combining diaeresis is not "u"
                   {"\xF0\x9F\x98\x80um ok", "\xF0\x9F\x98\x80ok"},  // an emoji is no word character
                   {"um" DELIM "ok", DELIM "ok"},  // the delimiter is no word character and not trimmed
                   {"ok" DELIM "umm", "ok" DELIM},
                   {"", ""},
               });
}

// Hyphenated forms, all-caps words such as ER and UMM, and possessives are kept, while capitalized
// "Ummm" and "Um" are still removed.
TEST(FillerRemovalStage, KeepsWordsThatLookLikeFillers) {
    expectRows(FillerRemovalStage(), {
                                         {"Uh-huh, that works.", "Uh-huh, that works."},
                                         {"Mm-hmm, uh-oh.", "Mm-hmm, uh-oh."},
                                         {"She was taken to the ER last night.", "She was taken to the ER last night."},
                                         {"The UH-60 landed.", "The UH-60 landed."},
                                         {"We met at UMM last year.", "We met at UMM last year."},
                                         {"ah's and er's", "ah's and er's"},
                                     });
}

TEST(FillerRemovalStage, LeavesNoStrayPunctuation) {
    expectRows(FillerRemovalStage(),
               {
                   {"Um, I think so.", "I think so."},
                   {"So, um, yeah, it works.", "So, yeah, it works."},
                   {"So, um, uh, yeah.", "So, yeah."},
                   {"So, um yeah.", "So, yeah."},
                   {"I think, um.", "I think."},
                   {"I think um.", "I think."},
                   {"It works. Um. Next.", "It works. Next."},
                   {"It works. Uh, next.", "It works. next."},  // capitalization comes later
                   {"I was uh, thinking", "I was, thinking"},   // the comma stays with the words before
                   {"Okay; um, fine.", "Okay; fine."},
                   {"ok" DELIM "um, fine", "ok" DELIM "fine"},  // a segment starts like a sentence
               });
}

// The 50000 fillers follow a 100000-space gap. The expected result shows the gap and every filler
// collapsing to a single comma and space.
TEST(FillerRemovalStage, ManyFillersAfterALongGapStayLinear) {
    std::string text = "x" + std::string(100000, ' ');
    for (int i = 0; i < 50000; ++i) text += "um, ";
    text += "done.";
    EXPECT_EQ(FillerRemovalStage().process(text), "x, done.");
}

// A single pass takes repetitions pairwise from left to right. In "the the the", the first pair
// collapses and the third word is not compared with the survivor, so one duplicate remains. The
// first word keeps its case.
TEST(StutterRemovalStage, CollapsesImmediateRepetitionsInOnePass) {
    expectRows(StutterRemovalStage(),
               {
                   {"the the the plan", "the the plan"},
                   {"The the plan", "The plan"},
                   {"I I think", "I think"},
                   {"the theory", "the theory"},
                   {"the the, plan", "the, plan"},
                   {"we\nwe go", "we go"},
                   {"\u00FCber \u00DCber alles", "\u00FCber alles"},  // case-insensitive beyond ASCII
                   {"caf\u00E9 CAF\u00C9", "caf\u00E9"},
                   {"cafe\u0301 cafe\u0301 noir", "cafe\u0301 noir"},  // combining marks belong to the word
                   {"\xF0\x9F\x98\x80 \xF0\x9F\x98\x80", "\xF0\x9F\x98\x80 \xF0\x9F\x98\x80"},
                   {"go" DELIM "go", "go" DELIM "go"},  // the delimiter is not whitespace
                   {"", ""},
               });
}

// Digits, number words and doubles that grammar allows stay. "THAT That" stays too, while "The
// the" collapsed, so the case of the pair does not decide.
TEST(StutterRemovalStage, KeepsDigitsNumberWordsAndIntendedDoubles) {
    expectRows(StutterRemovalStage(),
               {
                   {"Call five five five one two one two.", "Call five five five one two one two."},
                   {"Call 555 555 1212.", "Call 555 555 1212."},
                   {"It was 5 5 today", "It was 5 5 today"},
                   {"\u0663 \u0663", "\u0663 \u0663"},  // digits of any script
                   {"I had had enough of it.", "I had had enough of it."},
                   {"I know that that is true.", "I know that that is true."},
                   {"What it is is a bug.", "What it is is a bug."},
                   {"It is very very good, no no.", "It is very very good, no no."},
                   {"THAT That", "THAT That"},
               });
}

// A number word is converted only beside another number, spoken or numeric, across a single space
// or line break. A comma, a tab or a double space blocks it. Other-script numerics count as
// numbers; an emoji does not.
TEST(NumberFormattingStage, ConvertsNumberWordsNextToNumbers) {
    expectRows(NumberFormattingStage(),
               {
                   {"call me at five", "call me at five"},
                   {"five six seven", "5 6 7"},
                   {"one 2", "1 2"},
                   {"Two Three", "2 3"},
                   {"ONE TWO", "1 2"},
                   {"chapter two, three", "chapter two, three"},  // a mark between two words parts them
                   {"Call five five five one two one two.", "Call 5 5 5 1 2 1 2."},  // a mark after a number stays
                   {"five", "five"},
                   {"page five 2.5", "page 5 2.5"},
                   {"five 2, then", "5 2, then"},        // punctuation after digits still counts
                   {"five  six", "five  six"},           // the empty word between two spaces is no neighbour
                   {"five\tsix", "five\tsix"},           // only spaces and line breaks separate words
                   {"one two.\n", "1 2.\n"},             // a line's end is no part of the last word
                   {"twenty five\r\nsix", "25\r\nsix"},  // and parts it from the next line
                   {"seventeen eighteen nineteen", "17 18 19"},
                   {"zero ninety", "0 90"},
                   {"five \u0663", "5 \u0663"},  // digits from other scripts are numeric
                   {"five \u00BD", "5 \u00BD"},  // so are vulgar fractions
                   {"five \u4E94", "5 \u4E94"},  // and Han numerals
                   {"five \xF0\x9F\x98\x80", "five \xF0\x9F\x98\x80"},
                   {"fiv\u00E9 six", "fiv\u00E9 six"},
                   {" five six ", " 5 6 "},
                   {"", ""},
               });
}

// Tens and units add, and hundred and thousand multiply what comes before. For example, twenty
// five thousand two hundred and six is (20+5)*1000 + 2*100 + 6 = 25206. A tens word after a
// complete number starts a new one.
TEST(NumberFormattingStage, WritesACompoundNumberAsOneNumber) {
    expectRows(NumberFormattingStage(),
               {
                   {"It's twenty five people.", "It's 25 people."},
                   {"ninety nine", "99"},
                   {"two hundred", "200"},
                   {"three thousand", "3000"},
                   {"two hundred and fifty", "250"},
                   {"twenty five thousand two hundred and six", "25206"},
                   {"two thousand twenty four", "2024"},
                   {"a hundred and fifty people", "150 people"},
                   {"hundred thousand", "100000"},
                   {"twenty five, six", "25, six"},
                   {"nineteen eighty four", "19 84"},  // units after units are separate numbers
                   {"twenty twenty", "20 20"},
               });
}

// "a hundred" alone has no numeric neighbour, digits do not combine with scale words, and "and"
// joins only when a number follows.
TEST(NumberFormattingStage, LeavesWordsThatAreNotNumbersHere) {
    expectRows(NumberFormattingStage(), {
                                            {"one of them", "one of them"},
                                            {"no one came", "no one came"},
                                            {"a one-on-one with someone", "a one-on-one with someone"},
                                            {"a hundred people", "a hundred people"},
                                            {"5 hundred", "5 hundred"},
                                            {"two, three", "two, three"},
                                            {"hundred and you", "hundred and you"},
                                        });
}

// The first letter is raised, and so is each letter after ., ! or ? once only spaces lie between.
// A digit, quote, emoji or the delimiter clears the pending flag. Letters use full,
// locale-independent case mapping, applied to whole grapheme clusters.
TEST(CapitalizationStage, CapitalizesTheTextAndEverySentenceStart) {
    expectRows(CapitalizationStage(),
               {
                   {"hello. world", "Hello. World"},
                   {"version 2.5 is out", "Version 2.5 is out"},  // the digit after the full stop turns the flag off
                   {"done!\n\nnext", "Done!\n\nNext"},
                   {"what? really", "What? Really"},
                   {"a.b", "A.B"},
                   {"wait. \"quoted\" text", "Wait. \"quoted\" text"},
                   {"Already Upper. STAYS", "Already Upper. STAYS"},  // nothing is lowered
                   {"\u00DF is sharp. \u00DFo", "SS is sharp. SSo"},  // full case mapping
                   {"\u0149 x", "\u02BCN x"},
                   {"e\u0301te\u0301. e\u0301cole", "E\u0301te\u0301. E\u0301cole"},  // whole grapheme clusters
                   {"\u01C6 x", "\u01C4 x"},
                   {"\u03B3\u03B5\u03B9\u03B1. \u03C3\u03BF\u03C5", "\u0393\u03B5\u03B9\u03B1. \u03A3\u03BF\u03C5"},
                   {"istanbul", "Istanbul"},  // no locale-specific dotted I
                   {"\xF0\x9F\x98\x80 hi. \xF0\x9F\x98\x80 there", "\xF0\x9F\x98\x80 hi. \xF0\x9F\x98\x80 there"},
                   {"3 apples", "3 apples"},
                   {"end.\u00A0\u2003next", "End.\u00A0\u2003Next"},  // Unicode spaces keep the flag
                   {"It works." DELIM "then we stop", "It works." DELIM "then we stop"},
                   {DELIM "hello", DELIM "hello"},
                   {"hi." DELIM, "Hi." DELIM},
                   {".x", ".x"},  // a first character never sets the flag
                   {"", ""},
               });
}

// A run of two or more whitespace characters, line breaks included, becomes one space, but a
// single line break stays. One space before punctuation is dropped. The ends are trimmed of
// Unicode spaces but not of the delimiter.
TEST(WhitespaceCleanupStage, NormalizesSpacing) {
    expectRows(WhitespaceCleanupStage(), {
                                             {"Hello , world !", "Hello, world!"},
                                             {"a  ,", "a ,"},  // only one space goes before punctuation
                                             {"one\n\ntwo", "one two"},
                                             {"I, , think", "I,, think"},
                                             {"  padded  ", "padded"},
                                             {"x \t y", "x y"},
                                             {"wait ...", "wait..."},
                                             {"a : b ; c", "a: b; c"},
                                             {"\u00A0\u00A0x", "x"},
                                             {"a\u2028b", "a\u2028b"},  // a single line separator is no run
                                             {"a  " DELIM "  b", "a " DELIM " b"},
                                             {" " DELIM "a ", DELIM "a"},  // the delimiter is not trimmed
                                             {"line\none", "line\none"},
                                             {"\n\n", ""},
                                             {"", ""},
                                         });
}

// The bracket and parenthesis patterns are non-greedy: two adjacent groups are removed separately,
// and a group left unclosed stays. multiSpace replaces only runs of two or more whitespace
// characters.
TEST(RegexPatterns, SharedPatternsMatchLazilyWithoutOptions) {
    auto apply = [](const icu::RegexPattern& pattern, const std::string& text, const char16_t* replacement) {
        return toUtf8(replaceAll(pattern, fromUtf8(text), icu::UnicodeString(replacement)));
    };
    EXPECT_EQ(apply(RegexPatterns::brackets(), "[BLANK_AUDIO] hi [Music] there", u""), " hi  there");
    EXPECT_EQ(apply(RegexPatterns::brackets(), "a [b\nc] d", u""), "a [b\nc] d");  // "." stops at line breaks
    EXPECT_EQ(apply(RegexPatterns::parentheses(), "(laughs)(coughs) ok (x", u""), " ok (x");
    EXPECT_EQ(apply(RegexPatterns::multiSpace(), "a  b\t\tc\n\nd e", u" "), "a b c d e");
}

TEST(CleanupStages, NamesAndFlags) {
    EXPECT_EQ(FillerRemovalStage().name(), "Filler Removal");
    EXPECT_EQ(StutterRemovalStage().name(), "Stutter Removal");
    EXPECT_EQ(NumberFormattingStage().name(), "Number Formatting");
    EXPECT_EQ(CapitalizationStage().name(), "Capitalization");
    EXPECT_EQ(WhitespaceCleanupStage().name(), "Whitespace Cleanup");
    // The stage is enabled by default; passing false to the constructor disables it.
    EXPECT_TRUE(CapitalizationStage().isEnabled());
    EXPECT_FALSE(CapitalizationStage(false).isEnabled());
}

// Repair comes first, so capitalization still finds the sentence start after the broken bytes.
TEST(CleanupStages, RepairBrokenUtf8BeforeRewriting) {
    // A truncated sequence, a stray continuation byte and an overlong encoding.
    EXPECT_EQ(CapitalizationStage().process("caf\xC3 x. \x80y \xC0\xAF"),
              "Caf\xEF\xBF\xBD x. \xEF\xBF\xBDy \xEF\xBF\xBD\xEF\xBF\xBD");
    // The length is given explicitly so the embedded NUL is part of the input; it survives while
    // the two spaces collapse.
    EXPECT_EQ(WhitespaceCleanupStage().process(std::string("a\0  b", 5)), std::string("a\0 b", 4));
}

// Over plain ASCII text (and the delimiter) stutter removal and capitalization
// take shortcuts; they must give exactly what the general ICU forms give.
TEST(CleanupStages, PlainTextShortcutsMatchTheGeneralForms) {
    // The pieces mix case variants, near-miss words, several whitespace and control characters,
    // punctuation and the delimiter. Some pieces repeat so that stutters occur often.
    const std::vector<std::string> pieces{
        "the", "The", "THE",  "tHe",  "then", "he",   "a",   "A",    "_",     "1",     "1a", " ",         "  ",
        "\t",  "\n",  "\r\n", "\f",   "\v",   "\x1C", ",",   ".",    "!",     "?",     "'",  "-",         DELIM,
        "x",   "go",  "the ", "the ", "The ", "go ",  "go ", "had ", "That ", "five ", "5 ", "seventeen "};
    // The fixed seed makes every run reproducible. Each round joins 0 to 9 random pieces.
    std::mt19937 random(5);
    int stutters = 0;
    int capitals = 0;
    for (int round = 0; round < 30000; ++round) {
        std::string text;
        const int count = static_cast<int>(random() % 10);
        for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
        const icu::UnicodeString unicode = fromUtf8(text);
        // The detail functions are the general forms that the stage outputs must match exactly.
        const std::string expectedStutter = toUtf8(detail::removeStuttersByPattern(unicode));
        ASSERT_EQ(StutterRemovalStage().process(text), expectedStutter) << "on \"" << testing::visible(text) << "\"";
        const std::string expectedCapitals = toUtf8(detail::capitalizeGraphemeClusters(unicode));
        ASSERT_EQ(CapitalizationStage().process(text), expectedCapitals) << "on \"" << testing::visible(text) << "\"";
        stutters += expectedStutter != text;
        capitals += expectedCapitals != text;
    }
    // These counts are rounds in which the expected output differs from the input, so the
    // shortcuts are really compared on text that changes.
    EXPECT_GT(stutters, 1000) << "the random texts must exercise stutter removal";
    EXPECT_GT(capitals, 3000) << "the random texts must exercise capitalization";
}

}  // namespace
}  // namespace quillmere

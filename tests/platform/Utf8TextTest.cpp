/*
 * Checks the UTF-8 helpers against fixed inputs: strict validation with a truncated-at-end flag
 * and a valid prefix length, repair by replacement, two kinds of trimming, splitting on plain
 * spaces, and strict decimal integer parsing.
 */
#include "platform/Utf8Text.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

TEST(Utf8Check, AcceptsValidTextAndRejectsWhatStrictDecodersReject) {
    struct Case {
        std::string bytes;
        bool valid;
        bool truncatedAtEnd;
    };
    // truncatedAtEnd is set only when the cut comes at the very end of the input. The same
    // incomplete sequence in the middle of the text, as in the last case, is simply invalid.
    const Case cases[] = {
        {"", true, false},
        {"plain ASCII", true, false},
        {"Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", true, false},
        {"\xC0\xAF", false, false},          // overlong slash
        {"\xE0\x80\xAF", false, false},      // overlong, three bytes
        {"\xED\xA0\x80", false, false},      // surrogate
        {"\xF4\x90\x80\x80", false, false},  // above U+10FFFF
        {"\xFF", false, false},
        {"\x80 stray continuation", false, false},
        {"ends in \xE2\x80", false, true},  // cut inside a character
        {"ends in \xF0\x9F", false, true},
        {"\xE2\x80 in the middle", false, false},
    };
    for (const auto& c : cases) {
        const auto check = checkUtf8(c.bytes);
        EXPECT_EQ(check.valid, c.valid) << c.bytes;
        EXPECT_EQ(check.truncatedAtEnd, c.truncatedAtEnd) << c.bytes;
    }
    // validPrefix counts the bytes before the incomplete sequence: the two bytes of "ab".
    EXPECT_EQ(checkUtf8("ab\xE2\x80").validPrefix, 2u);
}

// Each broken sequence becomes one replacement sequence, and the text around it is kept byte for
// byte.
TEST(Utf8Repair, ReplacesEachBrokenSequenceAndKeepsValidText) {
    EXPECT_EQ(toValidUtf8("Caf\xC3\xA9"), "Caf\xC3\xA9");
    EXPECT_EQ(toValidUtf8("a\xFF"
                          "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(toValidUtf8("a\xE2\x80"), "a\xEF\xBF\xBD");
    EXPECT_EQ(toValidUtf8("\xED\xA0\x80x"), "\xEF\xBF\xBDx");
    // Whatever the damage, the repaired result must pass validation.
    EXPECT_TRUE(isValidUtf8(toValidUtf8("\xC0\xAF\xF8\x88\x80\x80\x80 \x80")));
}

TEST(Trimming, SpacesAndTabsOnlyVersusUnicodeWhitespace) {
    EXPECT_EQ(trimSpacesAndTabs(" \t x y \t"), "x y");
    // Carriage returns are neither spaces nor tabs, so this trim leaves them.
    EXPECT_EQ(trimSpacesAndTabs("\rx\r"), "\rx\r");
    EXPECT_EQ(trimWhitespaceAndNewlines("\n \xC2\xA0\xE3\x80\x80 notes \r\n\xE2\x80\xA8\t"), "notes");
    // A non-ASCII letter is not whitespace and must survive trimming intact.
    EXPECT_EQ(trimWhitespaceAndNewlines("\xC3\xA9"), "\xC3\xA9");
    EXPECT_EQ(trimWhitespaceAndNewlines(" \n "), "");
}

// Words are what lies between plain spaces; everything else, other white
// space and punctuation included, belongs to a word.
TEST(WordSplitting, SplitsOnPlainSpacesOnly) {
    struct Case {
        std::string_view text;
        std::vector<std::string_view> words;
    };
    const Case cases[] = {
        {"", {}},
        {"   ", {}},
        {"one", {"one"}},
        {"  one  two three ", {"one", "two", "three"}},
        {"keep\nline breaks\tand tabs", {"keep\nline", "breaks\tand", "tabs"}},
        {"Well, okay. Yes!", {"Well,", "okay.", "Yes!"}},
        {"caf\u00e9 na\u00efve\u00a0text \u65e5\u672c", {"caf\u00e9", "na\u00efve\u00a0text", "\u65e5\u672c"}},
    };
    for (const Case& c : cases) EXPECT_EQ(splitOnSpaces(c.text), c.words) << c.text;
}

// The whole signed 64-bit range parses, and leading zeros and a plus sign are accepted. Rejected
// inputs include surrounding spaces, a decimal point, one past the maximum, hexadecimal and
// non-ASCII bytes.
TEST(IntegerParsing, ReadsSignedDecimalIntegersOnly) {
    EXPECT_EQ(parseInteger("42"), 42);
    EXPECT_EQ(parseInteger("+7"), 7);
    EXPECT_EQ(parseInteger("-3"), -3);
    EXPECT_EQ(parseInteger("007"), 7);
    EXPECT_EQ(parseInteger("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(parseInteger("9223372036854775807"), INT64_MAX);
    for (const char* bad : {"", "-", "+", " 1", "1 ", "1.0", "9223372036854775808", "\xD9\xA3", "0x10"}) {
        EXPECT_FALSE(parseInteger(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace quillmere

/*
 * Checks the functions that turn titles, attendees and tags into front matter values. Ordinary
 * values keep a plain double-quoted or unquoted form. Values that would break the file's lines or
 * delimiters, or that YAML would read as something other than text, are written as an !!str-tagged
 * double-quoted scalar instead. decodeTaggedFrontMatterValue reverses that tagged form, and the
 * tests pair the writer with it so every tagged value must read back byte for byte.
 */
#include "transcripts/FrontMatterValue.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

TEST(FrontMatterValue, OrdinaryValuesKeepTheClassicForm) {
    EXPECT_EQ(quotedFrontMatterValue("Weekly Sync", "title:"), "\"Weekly Sync\"");
    EXPECT_EQ(quotedFrontMatterValue("Q3: Planning & Review #2", "title:"), "\"Q3: Planning & Review #2\"");
    EXPECT_EQ(quotedFrontMatterValue("Caf\xC3\xA9 \xE2\x80\x94 1:1 with Anna", "title:"),
              "\"Caf\xC3\xA9 \xE2\x80\x94 1:1 with Anna\"");
    EXPECT_EQ(quotedFrontMatterValue("", "title:"), "\"\"");
    EXPECT_EQ(attendeeFrontMatterValue("Anna Schmidt"), "Anna Schmidt");
    EXPECT_EQ(attendeeFrontMatterValue("O'Brien, Pat"), "O'Brien, Pat");
    EXPECT_EQ(attendeeFrontMatterValue("Jos\xC3\xA9"), "Jos\xC3\xA9");
    EXPECT_EQ(tagFrontMatterValue("meeting"), "meeting");
}

TEST(FrontMatterValue, ValuesThatWouldBreakTheFileAreTaggedAndReadBackExactly) {
    const std::string values[] = {
        "Plan\nReview",
        "Line\r\nbreaks",
        "Before --- after",
        "-----",
        "Say \"hi\"",
        "Ends with quote\"",
        "C:\\new\\tables",
        "title: nested",
        "the title:title: twice",
        "  padded  ",
        "\ttab",
        std::string("nul\0inside", 10),
        "bell\x07 and del\x7F",
        "line\xE2\x80\xA8separator and \xC2\x85next line",
        "\xEF\xBB\xBF"
        "bom",
    };
    for (const auto& value : values) {
        // The second argument is the key text. The assertions below require it never to appear
        // inside the written value, so the value cannot be read as another key line.
        const std::string written = quotedFrontMatterValue(value, "title:");
        EXPECT_EQ(written.rfind("!!str \"", 0), 0u) << written;
        EXPECT_EQ(written.find('\n'), std::string::npos) << written;
        EXPECT_EQ(written.find('\r'), std::string::npos) << written;
        EXPECT_EQ(written.find("---"), std::string::npos) << written;
        EXPECT_EQ(written.find("title:"), std::string::npos) << written;
        EXPECT_EQ(decodeTaggedFrontMatterValue(written), value) << written;
    }
    // Shows how the forbidden pieces are avoided: the newline becomes \n, and the third dash of
    // "---" is written as \x2D. The output therefore has no raw line break and no run of three
    // dashes.
    EXPECT_EQ(quotedFrontMatterValue("Plan\nReview --- draft", "title:"), "!!str \"Plan\\nReview --\\x2D draft\"");
}

TEST(FrontMatterValue, AttendeesThatYamlWouldMisreadAreTagged) {
    // Each name could be read by YAML as a boolean, null, number, comment, anchor, alias, tag,
    // sequence, flow collection or mapping key, or would lose its padding. The tagged form keeps
    // it text.
    for (const std::string name :
         {"Dr. Who: Guest", "#1 fan",  "Yes",      "no",         "null",  "~",          "- dash",   "[x]",
          "*star",          "&anchor", "'quoted'", "\"quoted\"", "42",    "3.14",       "  padded", "ends:",
          "a --- b",        "",        "@handle",  "%percent",   "!bang", "a # comment"}) {
        const std::string written = attendeeFrontMatterValue(name);
        EXPECT_EQ(written.rfind("!!str \"", 0), 0u) << name;
        EXPECT_EQ(decodeTaggedFrontMatterValue(written), name) << written;
    }
}

TEST(FrontMatterValue, TagsInTheFlowListAreQuotedWhenNeeded) {
    // Tags sit inside a flow list, where commas and brackets would split or nest items, so they
    // are double-quoted. A newline is escaped inside those quotes.
    EXPECT_EQ(tagFrontMatterValue("a, b"), "\"a, b\"");
    EXPECT_EQ(tagFrontMatterValue("[x]"), "\"[x]\"");
    EXPECT_EQ(tagFrontMatterValue("two\nlines"), "\"two\\nlines\"");
}

TEST(FrontMatterValue, DecodingAcceptsYamlEscapesAndRejectsAnythingElse) {
    EXPECT_EQ(decodeTaggedFrontMatterValue("!!str \"a\\tb\\u00E9\\U0001F600\\/\\x41\\_\""),
              "a\tb\xC3\xA9\xF0\x9F\x98\x80/A\xC2\xA0");
    // A carriage return after the closing quote is ignored, so a line taken from a CRLF file still
    // decodes.
    EXPECT_EQ(decodeTaggedFrontMatterValue("!!str \"crlf file\"\r"), "crlf file");
    EXPECT_EQ(decodeTaggedFrontMatterValue("!!str\t \"x\""), "x");
    // Each of these is rejected. The list covers a missing tag, a missing or unclosed quote, no
    // space after the tag, and text after the closing quote. It also has an unknown escape, a
    // short \x escape, a lone surrogate, a code point above U+10FFFF, an escaped final quote,
    // single quotes, and a tag other than !!str.
    for (const char* bad : {"\"plain\"", "!!str", "!!str \"", "!!str\"x\"", "!!str \"a\"b\"", "!!str \"bad \\q\"",
                            "!!str \"cut \\x4\"", "!!str \"surrogate \\uD800\"", "!!str \"big \\U00110000\"",
                            "!!str \"trailing\\\"", "!!str 'single'", "!!int \"1\""}) {
        EXPECT_FALSE(decodeTaggedFrontMatterValue(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace quillmere

#include "speech/TranscriptText.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

TEST(StripAnnotationsTest, RemovesAnnotationsAndNormalisesSpace) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"[BLANK_AUDIO]", ""},
        {"Hello (laughs) world", "Hello world"},
        {"a [x] b [y] c", "a b c"},
        {"  plain text  ", "plain text"},
        {"[MUSIC] (applause) ", ""},
        {"shortest [a] match [b] only", "shortest match only"},
        // "." does not cross a line break, so a bracket spanning lines stays.
        {"open [across\nlines] end", "open [across\nlines] end"},
        {"tabs\t\tand\n\nbreaks", "tabs and breaks"},
        {"unbalanced ( paren", "unbalanced ( paren"},
        {"caf\xc3\xa9 [x] na\xc3\xafve", "caf\xc3\xa9 na\xc3\xafve"},
        {"\xe2\x80\x83 em spaces \xe2\x80\x83", "em spaces"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stripAnnotations(c.input), c.expected) << c.input;
    }
}

TEST(StripAnnotationsTest, InvalidUtf8BecomesReplacementCharacters) {
    // A multi-byte character cut in half by the recognizer must not break the text.
    EXPECT_EQ(stripAnnotations("ab\xe2\x80 cd"), "ab\xef\xbf\xbd cd");
}

TEST(TranscriptFromResultsTest, JoinsWithSingleSpacesThenCleans) {
    EXPECT_EQ(transcriptFromResults({"Hello", " world "}), "Hello world");
    EXPECT_EQ(transcriptFromResults({" One.", " Two. [BLANK_AUDIO]"}), "One. Two.");
    EXPECT_EQ(transcriptFromResults({}), "");
}

}  // namespace
}  // namespace quillmere

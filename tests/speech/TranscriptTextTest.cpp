#include "speech/TranscriptText.h"

#include <gtest/gtest.h>

#include <algorithm>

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

TEST(StripAnnotationsTest, WordsLoseAnnotationsSpreadOverSeveralOfThemAndKeepTheirTimes) {
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{"[BLANK_AUDIO]"}, {}},
        {{"Hello", "(laughs)", "world"}, {"Hello", "world"}},
        {{"Hello", "(music", "playing)", "world."}, {"Hello", "world."}},
        {{"so[x]", "it", "goes"}, {"so", "it", "goes"}},
        {{"a", "[b", "c", "d]e", "f"}, {"a", "e", "f"}},
        {{"unbalanced", "(", "paren"}, {"unbalanced", "(", "paren"}},
        {{"[x", "(y]", "z)", "w"}, {"z)", "w"}},
    };
    for (const auto& c : cases) {
        std::vector<RecognizedWord> words;
        for (size_t i = 0; i < c.words.size(); ++i) {
            words.push_back({c.words[i], {static_cast<double>(i), static_cast<double>(i) + 0.5}});
        }
        std::vector<std::string> texts;
        for (const auto& word : stripAnnotations(words)) {
            texts.push_back(word.text);
            // Each kept word keeps the time of the word it came from.
            const auto from = std::find_if(c.words.begin(), c.words.end(), [&](const std::string& w) {
                return w.find(word.text) != std::string::npos;
            });
            ASSERT_NE(from, c.words.end());
            EXPECT_EQ(word.span.start, static_cast<double>(from - c.words.begin()));
        }
        EXPECT_EQ(texts, c.expected) << ::testing::PrintToString(c.words);
    }
}

TEST(TranscriptFromResultsTest, JoinsWithSingleSpacesThenCleans) {
    EXPECT_EQ(transcriptFromResults({"Hello", " world "}), "Hello world");
    EXPECT_EQ(transcriptFromResults({" One.", " Two. [BLANK_AUDIO]"}), "One. Two.");
    EXPECT_EQ(transcriptFromResults({}), "");
}

}  // namespace
}  // namespace quillmere

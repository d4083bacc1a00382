#pragma once

// The routine cleaning of recognized text: hesitation sounds, immediate word
// repetitions, spoken numbers, sentence starts and spacing. Each stage is a pure
// function of its input.

#include "postprocessing/PostProcessingStage.h"

namespace quillmere {

// Removes um, uh, er, ah (last letter repeated any number of times) with the
// whitespace after them, mends the punctuation around them so that no stray
// comma or full stop is left, then trims horizontal whitespace at both ends.
// Hyphenated forms ("Uh-huh") and words in capitals ("ER") are not fillers.
class FillerRemovalStage final : public PostProcessingStage {
public:
    explicit FillerRemovalStage(bool isEnabled = true) : PostProcessingStage("Filler Removal", isEnabled) {}
    icu::UnicodeString rewrite(const icu::UnicodeString& text) const override;
    bool appliesTo(std::string_view language) const override { return isEnglishText(language); }
};

// Collapses a word said twice in a row ("the the") to its first occurrence; one
// pass, so "the the the" keeps two. Digits, number words and words doubled on
// purpose ("had had", "that that", "very very") stay.
class StutterRemovalStage final : public PostProcessingStage {
public:
    explicit StutterRemovalStage(bool isEnabled = true) : PostProcessingStage("Stutter Removal", isEnabled) {}
    icu::UnicodeString rewrite(const icu::UnicodeString& text) const override;
    bool appliesTo(std::string_view language) const override { return isEnglishText(language); }
};

// Writes spoken numbers as digits: a number of several words as one number
// ("twenty five" is 25, "two hundred and five" 205, "three thousand" 3000), a
// lone number word only next to another number ("five six seven" is "5 6 7";
// a lone "five" or "one of them" stays words).
class NumberFormattingStage final : public PostProcessingStage {
public:
    explicit NumberFormattingStage(bool isEnabled = true) : PostProcessingStage("Number Formatting", isEnabled) {}
    icu::UnicodeString rewrite(const icu::UnicodeString& text) const override;
    bool appliesTo(std::string_view language) const override { return isEnglishText(language); }
};

// Upper-cases the first letter of the text and of every sentence; never lowers a letter.
class CapitalizationStage final : public PostProcessingStage {
public:
    explicit CapitalizationStage(bool isEnabled = true) : PostProcessingStage("Capitalization", isEnabled) {}
    icu::UnicodeString rewrite(const icu::UnicodeString& text) const override;
};

// Drops one space before . , ! ? : ; collapses whitespace runs to one space and
// trims both ends. French keeps its space before ! ? : ; as French is written.
class WhitespaceCleanupStage final : public PostProcessingStage {
public:
    explicit WhitespaceCleanupStage(bool isEnabled = true) : PostProcessingStage("Whitespace Cleanup", isEnabled) {}
    icu::UnicodeString rewrite(const icu::UnicodeString& text) const override;
    icu::UnicodeString rewriteIn(const icu::UnicodeString& text, std::string_view language) const override;
};

// Whether text[start, start + length) is one of the number words ("five",
// "Twenty"), in any letter case.
bool isNumberWord(const icu::UnicodeString& text, int32_t start, int32_t length);

namespace detail {
// The general forms the stages fall back to when the text is not plain ASCII;
// the stages take shortcuts over plain text that must give the same results.
icu::UnicodeString removeStuttersByPattern(const icu::UnicodeString& text);
icu::UnicodeString capitalizeGraphemeClusters(const icu::UnicodeString& text);
}  // namespace detail

}  // namespace quillmere

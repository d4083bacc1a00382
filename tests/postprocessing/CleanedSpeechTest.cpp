// Whole sentences through both tiers, as `quillmere clean --full` and a saved
// transcript see them: the per-chunk pipeline, then the full-transcript pass.

#include "postprocessing/PostProcessingPipeline.h"

#include "postprocessing/StageTestSupport.h"

#include <gtest/gtest.h>

#include <unicode/unistr.h>

#include <cctype>

namespace quillmere {
namespace {

using testing::Row;

// Runs one chunk through the per-chunk pipeline, then the full-transcript pass over a run of that
// single chunk, and returns the result.
std::string clean(const std::string& said) {
    std::vector<std::string> run{PostProcessingPipeline().process(said)};
    return FullTranscriptPipeline().processRun(std::move(run)).front();
}

// The text without whitespace, in folded case: what must survive when only
// capitalization and spacing may change.
std::string wordsAndMarks(const std::string& text) {
    icu::UnicodeString folded = icu::UnicodeString::fromUTF8(text);
    folded.foldCase();
    std::string out;
    folded.toUTF8String(out);
    std::erase_if(out, [](unsigned char c) { return std::isspace(c) != 0; });
    return out;
}

// Each sentence holds a word that looks like a filler, a correction, a number or a stutter but is
// meant as it stands. Only case and spacing may change.
TEST(CleanedSpeech, OrdinarySentencesKeepEveryWord) {
    for (const char* said : {
             "I have no idea what happened.",
             "There is no way we ship on Friday.",
             "Yeah, no, I think that's right.",
             "The piano music was loud.",
             "I never mind the noise.",
             "Can you make that change today?",
             "Do it, make that happen.",
             "Stop, I mean it.",
             "I mean, it works.",
             "The third bullet point on slide four is wrong.",
             "Give me a second, it's about a third of the budget.",
             "I had had enough of it.",
             "I know that that is true.",
             "Uh-huh, that works.",
             "She was taken to the ER last night.",
             "One of them has a one-on-one, no one else.",
             "Never mind the slides, first we talk.",
         }) {
        const std::string written = clean(said);
        EXPECT_EQ(wordsAndMarks(written), wordsAndMarks(said)) << "said:    " << said << "\nwritten: " << written;
    }
}

// The filler goes; a correction keeps only what follows its marker; spoken list markers become
// lines.
TEST(CleanedSpeech, SpokenCorrectionsAndListsApply) {
    const std::vector<Row> rows{
        {"Um, I think so.", "I think so."},
        {"So, um, yeah, it works.", "So, yeah, it works."},
        {"Let's meet Tuesday, no, Wednesday.", "Let's meet Wednesday."},
        {"Send it to Paris, I mean London.", "Send it to London."},
        {"Set the budget to five, actually make that six.", "Set the budget to six."},
        {"Wait, not Monday but Friday.", "Friday."},
        {"Call Bob. Scratch that. Email Bob.", "Email Bob."},
        {"Okay, we call Bob, scratch that, we email him.", "Okay, we email him."},
        {"Groceries, bullet point milk, bullet point eggs.", "Groceries:\n- milk\n- eggs."},
        {"First, boil water. Second, add pasta. Third, drain.", "1. Boil water.\n2. Add pasta.\n3. Drain."},
    };
    for (const Row& row : rows) EXPECT_EQ(clean(row.input), row.expected) << "said: " << row.input;
}

// Compound number words become one numeral, digits spoken one by one stay separate, and pronoun
// "one" and a lone "five" stay words.
TEST(CleanedSpeech, SpokenNumbers) {
    const std::vector<Row> rows{
        {"It's twenty five people.", "It's 25 people."},
        {"Ninety nine problems.", "99 problems."},
        {"We sold two hundred and fifty units.", "We sold 250 units."},
        {"The budget is three thousand dollars.", "The budget is 3000 dollars."},
        {"Call five five five one two one two.", "Call 5 5 5 1 2 1 2."},
        {"Pick five six seven.", "Pick 5 6 7."},
        {"One of them said no one came at five.", "One of them said no one came at five."},
    };
    for (const Row& row : rows) EXPECT_EQ(clean(row.input), row.expected) << "said: " << row.input;
}

}  // namespace
}  // namespace quillmere

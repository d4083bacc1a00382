#include "postprocessing/SelfCorrectionStage.h"

#include "postprocessing/StageTestSupport.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

using testing::expectRows;

TEST(SelfCorrectionStage, AppliesSpokenCorrections) {
    expectRows(SelfCorrectionStage(),
               {
                   {"Let's meet Tuesday, no, Wednesday", "Let's meet Wednesday"},
                   {"Treffen am Dienstag, NO, Mittwoch", "Treffen am Mittwoch"},
                   {"caf\u00E9, no, th\u00E9", "th\u00E9"},
                   {"go to Paris, I mean London.", "go to London."},
                   {"We fly to Paris, i mean Rome, tomorrow", "We fly to Rome, tomorrow"},
                   {"meet at five pm, I mean six pm.", "meet at six pm."},  // as many words as follow
                   {"set it to five actually make that six", "set it to six"},
                   {"It's five, actually, make that six.", "It's six."},
                   {"Book Monday, change that to Tuesday.", "Book Tuesday."},  // alike words, no "actually"
                   {"Order 5, make that 6.", "Order 6."},
                   {"wait, not Monday but Friday", "Friday"},
                   {"Meet Monday, wait, not Monday but Friday.", "Meet Friday."},  // the retracted word goes too
                   {"Meet then. Wait, not Monday but Friday.", "Meet then. Friday."},
               });
}

TEST(SelfCorrectionStage, RetractsTheClauseBeforeAStandalonePhrase) {
    expectRows(SelfCorrectionStage(),
               {
                   {"Send the report. Call Bob. Scratch that. Email Bob.", "Send the report. Email Bob."},
                   {"Send the report, call Bob, scratch that, email Bob.", "Send the report, email Bob."},
                   {"Send the report, call Bob, never mind.", "Send the report."},  // no mark is left doubled
                   {"Call Bob, delete that. Email Bob.", "Email Bob."},
                   {"Call Bob. SCRATCH THAT, email Bob.", "email Bob."},        // capitalization comes later
                   {"One. Two. Scratch that. Scratch that. Three.", "Three."},  // each retracts what is left
                   {"Call Bob, scratch that", ""},
                   {"It works." DELIM "scratch that", ""},  // a rewrite may remove a delimiter
               });
}

// Ordinary speech that only looks like a correction: every word stays.
TEST(SelfCorrectionStage, LeavesOrdinaryUseOfTheMarkersAlone) {
    expectRows(
        SelfCorrectionStage(),
        {
            {"I have no idea what happened.", "I have no idea what happened."},
            {"The piano music was loud at casino night.", "The piano music was loud at casino night."},
            {"Say no more, no problem.", "Say no more, no problem."},
            {"Tuesday no Wednesday", "Tuesday no Wednesday"},
            {"Yeah, no, I think that's right.", "Yeah, no, I think that's right."},  // a response, not a correction
            {"Tuesday, no," DELIM "Wednesday", "Tuesday, no," DELIM "Wednesday"},    // the delimiter is not whitespace
            {"Go to Paris I mean London.", "Go to Paris I mean London."},            // the marker must be set off
            {"It's fine, I mean, it works.", "It's fine, I mean, it works."},        // a filler, not a correction
            {"It's fine, I mean it works.", "It's fine, I mean it works."},
            {"Stop, I mean it.", "Stop, I mean it."},
            {"We fly to Paris, I mean we could go to Rome.", "We fly to Paris, I mean we could go to Rome."},
            {"Can you make that change today?", "Can you make that change today?"},
            {"Do it, make that happen.", "Do it, make that happen."},
            {"We'll wait, not leave but stay.", "We'll wait, not leave but stay."},
            {"I never mind the noise.", "I never mind the noise."},
            {"Never mind the noise.", "Never mind the noise."},
            {"Never mind.", "Never mind."},  // nothing before it to retract
            {"Please delete that file, then call.", "Please delete that file, then call."},
            {"Call Bob scratch that. Email Bob.", "Call Bob scratch that. Email Bob."},
            {"scratch thatch", "scratch thatch"},
            {"", ""},
        });
}

TEST(SelfCorrectionStage, NameAndFlag) {
    EXPECT_EQ(SelfCorrectionStage().name(), "Self-Correction");
    EXPECT_TRUE(SelfCorrectionStage().isEnabled());
}

// Texts on which a backtracking form of the rules takes minutes; the stage must
// not. The ctest time limit catches a regression.
TEST(SelfCorrectionStage, LongRunsStayLinear) {
    const std::string spaces(100000, ' ');
    const std::string noRun = "a" + spaces + "," + spaces + "no" + spaces + ".";
    EXPECT_EQ(SelfCorrectionStage().process(noRun), noRun);
    const std::string meanRun = "a" + spaces + "," + spaces + "I mean" + spaces + "b" + spaces + "c d";
    EXPECT_EQ(SelfCorrectionStage().process(meanRun), meanRun);

    std::string words;
    for (int i = 0; i < 100000; ++i) words += "word ";
    EXPECT_EQ(SelfCorrectionStage().process(words + ", never mind. the rest"), "the rest");

    std::string retractions = "a," + spaces;
    for (int i = 0; i < 20000; ++i) retractions += "b, scratch that, ";
    EXPECT_EQ(SelfCorrectionStage().process(retractions + "c."), "a, c.");
}

}  // namespace
}  // namespace quillmere

/*
 * Tests parseSummaryAnswer, which turns a model's reply into an overview, decisions and action
 * items. Each item's time is tied to a line of the transcript passed in. kLines sits at 5, 65
 * (01:05), 190 (03:10) and 3725 (1:02:05) seconds. The cases cover strict and loose layouts,
 * matching without a time, other languages, and bytes that are not UTF-8.
 */
#include "summary/SummaryParser.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

const std::vector<TranscriptLine> kLines = {
    {5, "You", "Let us start with the budget for the launch."},
    {65, "Anna", "We decided to move the product launch to the end of next month."},
    {190, "Ben", "I will send the meeting notes to everyone before Friday."},
    {3725, "Anna", "Can you share your screen so that we can look at the budget together?"},
};

TEST(SummaryParserTest, ReadsTheFormItAsksFor) {
    const auto summary = parseSummaryAnswer(
        "SUMMARY: The team talked about the launch.\n"
        "It also went over the budget.\n"
        "DECISION: Move the launch to the end of next month [01:05]\n"
        "ACTION: Ben: send the meeting notes before Friday [03:10]\n"
        "ACTION: unassigned: look at the budget together [1:02:05]\n",
        kLines);
    // A line with no keyword continues the section above it and is joined with a single space.
    EXPECT_EQ(summary.overview, "The team talked about the launch. It also went over the budget.");
    ASSERT_EQ(summary.decisions.size(), 1U);
    // SummaryItem is compared as {text, owner, time}. The bracketed time is removed from the text
    // and becomes 65 seconds.
    EXPECT_EQ(summary.decisions[0], (SummaryItem{"Move the launch to the end of next month", "", 65}));
    ASSERT_EQ(summary.actionItems.size(), 2U);
    EXPECT_EQ(summary.actionItems[0], (SummaryItem{"send the meeting notes before Friday", "Ben", 190}));
    // "unassigned" becomes an empty owner. "[1:02:05]" is read with an hour part, giving 3725.
    EXPECT_EQ(summary.actionItems[1], (SummaryItem{"look at the budget together", "", 3725}));
}

TEST(SummaryParserTest, ReadsLooseAnswers) {
    struct Case {
        std::string answer;
        size_t decisions;
        size_t actions;
        std::string firstOwner;
    };
    // The loose forms are bold or heading keywords, list markers, lowercase keywords, and times in
    // brackets, in parentheses or bare. "none" or "None." under a heading yields no item, and bold
    // around an owner is dropped.
    const std::vector<Case> cases = {
        {"**Summary:** Launch talk.\n\n**Decisions:**\n- Launch moves [01:05]\n\n**Action items:**\n"
         "1. Ben: notes (03:10)\n2. **Anna**: budget 1:02:05\n",
         1, 2, "Ben"},
        {"summary: x\ndecision: a [01:05]\ndecision: b [03:10]\naction: none\n", 2, 0, ""},
        {"## Summary\nLaunch talk.\n## Decisions\nNone.\n## Action Items\n* Anna: share the screen [1:02:05]\n", 0, 1,
         "Anna"},
        {"Just prose without any keyword at all.", 0, 0, ""},
        {"", 0, 0, ""},
        // The same item twice is one item.
        {"DECISION: Launch moves [01:05]\nDECISION: launch moves [01:05]\n", 1, 0, ""},
        // An owner is a name, not a sentence with a colon in it.
        {"ACTION: Remember what we said in the review of last week: it matters [03:10]\n", 0, 1, ""},
    };
    for (const Case& c : cases) {
        const auto summary = parseSummaryAnswer(c.answer, kLines);
        EXPECT_EQ(summary.decisions.size(), c.decisions) << c.answer;
        EXPECT_EQ(summary.actionItems.size(), c.actions) << c.answer;
        if (!summary.actionItems.empty()) {
            EXPECT_EQ(summary.actionItems[0].owner, c.firstOwner) << c.answer;
        }
    }
    // With no keyword at all, the whole reply becomes the overview.
    EXPECT_EQ(parseSummaryAnswer("Just prose without any keyword at all.", kLines).overview,
              "Just prose without any keyword at all.");
}

TEST(SummaryParserTest, EveryTimeNamesALineOfTheTranscript) {
    struct Case {
        std::string item;
        double time;
    };
    // "[01:30]" is 90 s, which falls between the lines at 65 and 190, so the line at 65 is taken.
    // "[03:11]" is 191 s, which gives 190. "[09:59:00]" is 35940 s, past the end, and "[00:01]"
    // comes before the first line, so both fall back to shared words. "12:75" is not a time and is
    // matched by its words.
    const std::vector<Case> cases = {
        {"DECISION: Move the launch [01:05]", 65},
        // Between two lines: the line being said then.
        {"DECISION: Move the launch [01:30]", 65},
        {"DECISION: Move the launch [03:11]", 190},
        // Past the end or before the start, or no time: the line with the most words in common.
        {"DECISION: move the product launch [09:59:00]", 65},
        {"DECISION: move the product launch [00:01]", 65},
        {"DECISION: share your screen for the budget", 3725},
        {"DECISION: something no line mentions", 5},
        // Not a time: minutes or seconds past 59.
        {"DECISION: send the meeting notes 12:75", 190},
    };
    for (const Case& c : cases) {
        const auto summary = parseSummaryAnswer(c.item, kLines);
        ASSERT_EQ(summary.decisions.size(), 1U) << c.item;
        EXPECT_EQ(summary.decisions[0].time, c.time) << c.item;
        // Whatever the case, no bracket from the time may stay in the item text.
        EXPECT_EQ(summary.decisions[0].text.find('['), std::string::npos) << summary.decisions[0].text;
    }
}

TEST(SummaryParserTest, ReadsAnswersInOtherLanguages) {
    const std::vector<TranscriptLine> german = {
        {12, "Anna", "Wir haben beschlossen, die Produkteinführung zu verschieben."},
        {40, "Sie", "Bitte schicken Sie die Notizen vor Freitag an alle im Team."},
    };
    const auto summary = parseSummaryAnswer(
        "SUMMARY: Das Team hat über die Produkteinführung gesprochen.\n"
        "DECISION: Die Produkteinführung wird verschoben [00:12]\n"
        "ACTION: Sie: die Notizen vor Freitag schicken [00:40]\n",
        german);
    EXPECT_EQ(summary.overview, "Das Team hat über die Produkteinführung gesprochen.");
    ASSERT_EQ(summary.decisions.size(), 1U);
    EXPECT_EQ(summary.decisions[0].text, "Die Produkteinführung wird verschoben");
    EXPECT_EQ(summary.decisions[0].time, 12);
    ASSERT_EQ(summary.actionItems.size(), 1U);
    // An owner that is a German pronoun is kept as it is written.
    EXPECT_EQ(summary.actionItems[0].owner, "Sie");

    // Without a time, shared words find the line in any script.
    const std::vector<TranscriptLine> russian = {
        {3, "Анна", "Мы решили перенести запуск продукта на конец следующего месяца."},
        {30, "Вы", "Пожалуйста, отправьте заметки со встречи всей команде до пятницы."},
    };
    // The reply has no time, so the shared Cyrillic words pick the line at 30.
    const auto items = parseSummaryAnswer("DECISION: отправьте заметки команде", russian);
    ASSERT_EQ(items.decisions.size(), 1U);
    EXPECT_EQ(items.decisions[0].time, 30);
}

TEST(SummaryParserTest, RepairsTextThatIsNotUtf8) {
    // The lone byte 0xE9 is not valid UTF-8. It must come back as U+FFFD, the bytes EF BF BD.
    const auto summary = parseSummaryAnswer(std::string("SUMMARY: caf\xe9 talk\n", 19), kLines);
    EXPECT_EQ(summary.overview, "caf\xEF\xBF\xBD talk");
}

}  // namespace
}  // namespace quillmere

/*
 * Tests ListFormattingStage, which turns spoken list markers into line-broken lists. "bullet
 * point" becomes "- " items, with a colon added after the lead-in text. "item <number>" becomes
 * numbered lines that keep the spoken number. A run of clause-starting ordinals from "first"
 * becomes 1., 2., 3. and so on. Anything short of a full list is left as prose, and DELIM rows
 * show that a list can span segments while each segment keeps its own text.
 */
#include "postprocessing/ListFormattingStage.h"

#include "postprocessing/StageTestSupport.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

using testing::expectRows;

// A list needs at least two markers. The lead-in gets a colon unless it already ends in ":" or
// ".", and commas or periods touching a marker are dropped. Empty items vanish, and Unicode spaces
// around a marker are trimmed while line breaks are kept.
TEST(ListFormattingStage, BulletPoints) {
    expectRows(
        ListFormattingStage(),
        {
            {"Groceries bullet point milk bullet point eggs", "Groceries:\n- milk\n- eggs"},
            {"Groceries, bullet point milk, bullet point eggs.", "Groceries:\n- milk\n- eggs."},  // no stray commas
            {"Plan. Bullet point, budget. Bullet point, hiring.", "Plan.\n- budget.\n- hiring."},
            {"bullet point milk bullet point eggs", "\n- milk\n- eggs"},  // the leading line break stays
            {"Bullet Point milk BULLET   POINT eggs", "\n- milk\n- eggs"},
            {"List: bullet point milk bullet point eggs", "List:\n- milk\n- eggs"},  // the colon is not doubled
            {"Shop bullet point bullet point eggs", "Shop:\n- eggs"},                // empty items are dropped
            {"x\u00A0bullet point\u2003milk\u3000bullet point eggs",
             "x:\n- milk\n- eggs"},                                                     // Unicode spaces are trimmed
            {"Shop bullet point milk bullet point eggs\n", "Shop:\n- milk\n- eggs\n"},  // line breaks are not
            {"Notes bullet point first draft bullet point second draft", "Notes:\n- first draft\n- second draft"},
            {"Einkauf bullet point M\u00FClch bullet point Eier", "Einkauf:\n- M\u00FClch\n- Eier"},
        });
}

// The item number comes from the spoken word, so "three" and "five" give 3 and 5. An item with no
// text is dropped, this kind adds no colon, and "eleven" and "twelve" leave the text unchanged.
TEST(ListFormattingStage, ItemNumbers) {
    expectRows(ListFormattingStage(),
               {
                   {"item one", "item one"},  // one item is not a list
                   {"item one apples item two pears", "\n1. apples\n2. pears"},
                   {"Todo item one apples item two pears", "Todo\n1. apples\n2. pears"},  // no colon for this kind
                   {"Todo, item one, apples. Item two, pears.", "Todo\n1. apples.\n2. pears."},
                   {"item three x item five y", "\n3. x\n5. y"},  // the spoken number, not the position
                   {"ITEM ONE a Item  Two b", "\n1. a\n2. b"},
                   {"item one item two b", "\n2. b"},
                   {"item eleven a item twelve b", "item eleven a item twelve b"},
               });
}

// An ordinal counts as a marker only at the start of the text or of a clause, that is after ".",
// ",", ";" or ":". "of all" is consumed with "first", ordinals inside an item stay words, and an
// empty first item is dropped while the numbers after it stay 2 and 3.
TEST(ListFormattingStage, OrdinalsThatStartClauses) {
    expectRows(
        ListFormattingStage(),
        {
            {"Steps: first, boil water. Second, add pasta. Third, drain.",
             "Steps:\n1. boil water.\n2. add pasta.\n3. drain."},
            {"First, boil water, second, add pasta, third, drain", "\n1. boil water\n2. add pasta\n3. drain"},
            {"First. Boil water. Second. Add pasta. Third. Drain.", "\n1. Boil water.\n2. Add pasta.\n3. Drain."},
            {"Plan: first, a; second, b; third, c; fourth, d", "Plan:\n1. a\n2. b\n3. c\n4. d"},
            {"First of all, thanks. Second, the budget. Third, hiring.",
             "\n1. thanks.\n2. the budget.\n3. hiring."},  // "of all" belongs to the marker
            {"First, the second draft. Second, the third one. Third, go.",
             "\n1. the second draft.\n2. the third one.\n3. go."},  // ordinals inside an item are words
            {"First. Second, x. Third, y.", "\n2. x.\n3. y."},      // a dropped item keeps the numbering
        });
}

// A run of ordinals needs three or more, must begin at "first", and may have no gap or restart;
// "bulletpoint" without a space is not a marker.
TEST(ListFormattingStage, LeavesProseAlone) {
    expectRows(
        ListFormattingStage(),
        {
            {"", ""},
            {"nothing to list here", "nothing to list here"},
            {"bullet point milk", "bullet point milk"},  // one marker is no list
            {"Add a bullet point here and a bullet point there.", "Add a bullet point here and a bullet point there."},
            {"The third bullet point on slide four is wrong.", "The third bullet point on slide four is wrong."},
            {"Fix the first bullet point and the last bullet point.",
             "Fix the first bullet point and the last bullet point."},
            {"bulletpoint milk bulletpoint eggs", "bulletpoint milk bulletpoint eggs"},
            {"Give me a second. About a third of the budget. First, we wait.",
             "Give me a second. About a third of the budget. First, we wait."},
            {"Steps: first boil water second add pasta third drain",
             "Steps: first boil water second add pasta third drain"},                // ordinals inside a clause
            {"First, a. Second, b.", "First, a. Second, b."},                        // two ordinals are not enough
            {"Second, a. Third, b. Fourth, c.", "Second, a. Third, b. Fourth, c."},  // must start at first
            {"First, a. Second, b. Third, c. First, d.", "First, a. Second, b. Third, c. First, d."},  // no restart
            {"First, a. Third, b. Fourth, c.", "First, a. Third, b. Fourth, c."},                      // no gap
            {"firstly, seconds, thirdly", "firstly, seconds, thirdly"},
        });
    // The stage reports its display name as "List Formatting".
    EXPECT_EQ(ListFormattingStage().name(), "List Formatting");
}

// The colon stays at the end of the segment holding the lead-in, and a segment start counts as a
// clause start for ordinals.
TEST(ListFormattingStage, ListsAcrossSegments) {
    expectRows(ListFormattingStage(),
               {
                   {"\xF0\x9F\x98\x80 bullet point \xF0\x9F\x98\x80 bullet point x",
                    "\xF0\x9F\x98\x80:\n- \xF0\x9F\x98\x80\n- x"},
                   {"Groceries bullet point milk" DELIM "bullet point eggs", "Groceries:\n- milk" DELIM "\n- eggs"},
                   {"Groceries" DELIM "bullet point x bullet point y",
                    "Groceries:" DELIM "\n- x\n- y"},  // no segment starts with ":"
                   {"Steps: first, boil." DELIM "Second, add pasta. Third, drain.",
                    "Steps:\n1. boil." DELIM "\n2. add pasta.\n3. drain."},  // a segment starts a clause
                   {DELIM "First, a. Second, b. Third, c.", DELIM "\n1. a.\n2. b.\n3. c."},
               });
}

}  // namespace
}  // namespace quillmere

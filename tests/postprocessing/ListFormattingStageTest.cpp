#include "postprocessing/ListFormattingStage.h"

#include "StageTestSupport.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

using testing::expectRows;

TEST(ListFormattingStage, BulletPoints) {
    expectRows(ListFormattingStage(), {
        {"Groceries bullet point milk bullet point eggs", "Groceries:\n- milk\n- eggs"},
        {"bullet point milk", "\n- milk"},                       // the leading line break stays
        {"Bullet Point milk BULLET   POINT eggs", "\n- milk\n- eggs"},
        {"List: bullet point a", "List:\n- a"},                  // the colon is not doubled
        {"a bullet point bullet point b", "a:\n- b"},            // empty items are dropped
        {"x\u00A0bullet point\u2003milk\u3000", "x:\n- milk"},   // Unicode spaces are trimmed
        {"a bullet point milk\n", "a:\n- milk\n"},               // line breaks are not
        {"first bullet point x second y third z", "first:\n- x second y third z"},  // bullets win
        {"bulletpoint milk", "bulletpoint milk"},
        {"bullet points milk", "bullet points milk"},
        {"Einkauf bullet point M\u00FClch", "Einkauf:\n- M\u00FClch"},
    });
}

TEST(ListFormattingStage, ItemNumbers) {
    expectRows(ListFormattingStage(), {
        {"item one", "item one"},                                 // one item is not a list
        {"item one apples item two pears", "\n1. apples\n2. pears"},
        {"Todo item one apples item two pears", "Todo\n1. apples\n2. pears"},  // no colon for this kind
        {"item three x item five y", "\n3. x\n5. y"},            // the spoken number, not the position
        {"ITEM ONE a Item  Two b", "\n1. a\n2. b"},
        {"item one item two b", "\n2. b"},
        {"item eleven a item twelve b", "item eleven a item twelve b"},
    });
}

TEST(ListFormattingStage, Ordinals) {
    expectRows(ListFormattingStage(), {
        {"Steps: first boil water second add pasta third drain", "Steps:\n1. boil water\n2. add pasta\n3. drain"},
        {"first, second", "first, second"},                      // two ordinals are not enough
        {"second a third b fourth c", "second a third b fourth c"},  // must start at first
        {"first a second b third c first d", "first a second b third c first d"},  // no restart
        {"first a third b fourth c", "first a third b fourth c"},    // no gap
        {"first, a second, b third, c", "\n1. , a\n2. , b\n3. , c"},  // spoken punctuation stays
        {"firstly seconds thirdly", "firstly seconds thirdly"},
        {"first second x third y", "\n2. x\n3. y"},              // a dropped item keeps the numbering
        {"Plan first a second b third c fourth d", "Plan:\n1. a\n2. b\n3. c\n4. d"},
    });
}

TEST(ListFormattingStage, LeavesOtherTextAlone) {
    expectRows(ListFormattingStage(), {
        {"", ""},
        {"nothing to list here", "nothing to list here"},
        {"\xF0\x9F\x98\x80 bullet point \xF0\x9F\x98\x80", "\xF0\x9F\x98\x80:\n- \xF0\x9F\x98\x80"},
        {"Groceries bullet point milk" DELIM "bullet point eggs", "Groceries:\n- milk" DELIM "\n- eggs"},
        {"a" DELIM "bullet point x", "a" DELIM ":\n- x"},         // the colon lands after the delimiter
        {DELIM "first a second b third c", DELIM ":\n1. a\n2. b\n3. c"},
    });
    EXPECT_EQ(ListFormattingStage().name(), "List Formatting");
}

}  // namespace
}  // namespace quillmere

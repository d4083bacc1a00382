// Notes and summaries as the index keeps them: the words, not the markup.

#include "search/MarkdownText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere {
namespace {

// Each case pairs markdown with the exact text expected. Headings, list and quote markers,
// checkboxes, emphasis, code ticks and link targets are dropped. Backslash escapes lose only the
// backslash. Bare asterisks, underscores inside words, hashtags and bracketed times are kept as
// written.
TEST(MarkdownTextTest, MarkupGoesAndEverythingWrittenStays) {
    struct Case {
        const char* markdown;
        const char* text;
    };
    // The two rules "---" and "* * *" each become an empty line, so "---\n* * *\ntext" yields
    // "\n\ntext". A link target holding nested parentheses is dropped whole.
    const std::vector<Case> cases = {
        {"## Decisions", "Decisions"},
        {"**Decisions:** ship on *Friday* and `v2`", "Decisions: ship on Friday and v2"},
        {"- [02:00] Ana sends the __draft__", "[02:00] Ana sends the draft"},
        {"  * item\n+ item\n12. item\n3) item", "item\nitem\nitem\nitem"},
        {"- [ ] open task\n- [x] done task", "open task\ndone task"},
        {"> quoted\n> > twice", "quoted\ntwice"},
        {"see [the plan](https://example.org/a_(b)) and ![chart](c.png)", "see the plan and chart"},
        {"---\n* * *\ntext", "\n\ntext"},
        // What only looks like markup is kept.
        {"snake_case_name, 2 * 3 = 6, a*b, #hashtag, 5.5 km", "snake_case_name, 2 * 3 = 6, a*b, #hashtag, 5.5 km"},
        {"1.5 million -- not a list", "1.5 million -- not a list"},
        {"\\*not emphasis\\* and C\\# ", "*not emphasis* and C# "},
        {"[02:00] a time, not a link", "[02:00] a time, not a link"},
        {"Ünïcödé **wörds** stay", "Ünïcödé wörds stay"},
        {"", ""},
    };
    for (const auto& c : cases) {
        // Streaming the input into the failure message names the case that failed.
        EXPECT_EQ(markdownAsText(c.markdown), c.text) << c.markdown;
    }
}

}  // namespace
}  // namespace quillmere

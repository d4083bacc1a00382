// The markdown rule set of the meeting views: a table of lines and how each
// is rendered, and the document MarkdownContentView builds from them.

#include "ui/meeting/MarkdownContentView.h"
#include "ui/meeting/MarkdownText.h"
#include "ui/widgets/ViewStyle.h"

#include "ui/QtTestEnvironment.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include <gtest/gtest.h>

namespace quillmere::testing {
namespace {

// Checks the line parser and the rendered document against tables of expected results. Each row's
// text goes through parseMarkdownLine, sometimes after withTranscriptTimeLinks. kindName and
// describe turn the resulting kind and runs back into short strings, so one EXPECT compares a
// whole rendering. The view tests instead pass whole texts to MarkdownContentView::showMarkdown
// and read its QTextDocument block by block: text, font size, weight and top margin, or the
// anchors left in the character formats. The summary-view test registers a callback with
// linkTranscriptTimes before showing text, then emits anchorClicked to see which clicks reach it.
const char* kindName(MarkdownLineKind kind) {
    switch (kind) {
    case MarkdownLineKind::title2: return "title2";
    case MarkdownLineKind::title3: return "title3";
    case MarkdownLineKind::headline: return "headline";
    case MarkdownLineKind::text: return "text";
    case MarkdownLineKind::gap: return "gap";
    }
    // Reached only for a value outside the five listed kinds, so the function still returns a
    // string and EXPECT_STREQ reports the mismatch.
    return "?";
}

// The runs with their looks as tags: <b>, <i>, <s>, <code>, <a href=...>.
std::string describe(const std::vector<MarkdownRun>& runs) {
    std::string out;
    for (const MarkdownRun& run : runs) {
        std::string piece = run.text.toStdString();
        // Tags wrap from the innermost look outward: code, strike, emphasis, strong, then link. A
        // run that is both strong and emphasised, with text both, becomes <b><i>both</i></b>, the
        // order the table rows are written in.
        if (run.code) piece = "<code>" + piece + "</code>";
        if (run.strikethrough) piece = "<s>" + piece + "</s>";
        if (run.emphasis) piece = "<i>" + piece + "</i>";
        if (run.strong) piece = "<b>" + piece + "</b>";
        // Only a null link means no link; an empty but non-null one would still print an anchor
        // with an empty href.
        if (!run.link.isNull()) piece = "<a href=" + run.link.toStdString() + ">" + piece + "</a>";
        // Runs are joined without separators, so adjacent runs that share a look appear as
        // separate tags, as in the bold-with-italic-inside row.
        out += piece;
    }
    return out;
}

// One table entry: the source line, the expected kind as kindName spells it, and the expected
// describe output.
struct Row {
    const char* line;
    const char* kind;
    const char* rendering;
};

// Each row is parsed on its own. Only one to three hashes followed by a space make a heading, and
// heading text keeps its inline markers literally. Lists, quotes, fences and repeated spaces stay
// as typed text, and a marker without a partner or without a word beside it stays literal.
TEST(MarkdownRulesTest, EachLineByTheFirstRuleThatMatches) {
    const Row rows[] = {
        // Headings: the rest of the line as written.
        {"# Weekly sync", "title2", "Weekly sync"},
        {"## Transcript", "title3", "Transcript"},
        {"### Action items", "headline", "Action items"},
        {"## **Not** parsed", "title3", "**Not** parsed"},
        {"## ", "title3", ""},
        {"#Hashtag", "text", "#Hashtag"},
        {"#### Deeper", "text", "#### Deeper"},
        {"", "gap", ""},
        // Block syntax stays as typed, white space included.
        {"- first item", "text", "- first item"},
        {"  - nested item", "text", "  - nested item"},
        {"1. First, boil water.", "text", "1. First, boil water."},
        {"> quoted", "text", "> quoted"},
        {"```", "text", "```"},
        {"a    b", "text", "a    b"},
        // Inline markdown.
        {"**You** [00:05]", "text", "<b>You</b> [00:05]"},
        {"Some *emphasis* and _more_", "text", "Some <i>emphasis</i> and <i>more</i>"},
        {"***both***", "text", "<b><i>both</i></b>"},
        {"**bold *and italic* inside**", "text", "<b>bold </b><b><i>and italic</i></b><b> inside</b>"},
        {"`code *not emphasis*`", "text", "<code>code *not emphasis*</code>"},
        {"``a ` tick``", "text", "<code>a ` tick</code>"},
        {"~~dropped~~ kept", "text", "<s>dropped</s> kept"},
        {"see [the doc](https://example.com/doc) now", "text", "see <a href=https://example.com/doc>the doc</a> now"},
        {"[**bold link**](https://x.org \"title\")", "text", "<a href=https://x.org><b>bold link</b></a>"},
        {"<https://example.com>", "text", "<a href=https://example.com>https://example.com</a>"},
        // Markers without a partner, or not flanking a word, stay literal.
        {"**unclosed", "text", "**unclosed"},
        {"2 * 3 * 4", "text", "2 * 3 * 4"},
        {"snake_case_name", "text", "snake_case_name"},
        {"\\*not emphasis\\*", "text", "*not emphasis*"},
        {"[not a link]", "text", "[not a link]"},
        {"`unclosed code", "text", "`unclosed code"},
        {"* not a list either", "text", "* not a list either"},
    };
    for (const Row& row : rows) {
        // Names the failing row in the failure message, since the loop itself gives no position.
        SCOPED_TRACE(row.line);
        const MarkdownLine line = parseMarkdownLine(QString::fromUtf8(row.line));
        EXPECT_STREQ(kindName(line.kind), row.kind);
        EXPECT_EQ(describe(line.runs), row.rendering);
    }
}

// What blocks reads from one rendered block. Font values come from the block's first fragment
// only, so a heading is judged by its leading characters.
struct BlockLook {
    QString text;
    double pointSize = 0;
    int weight = 0;
    double topMargin = 0;
};

std::vector<BlockLook> blocks(const MarkdownContentView& view) {
    std::vector<BlockLook> looks;
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
        BlockLook look;
        look.text = block.text();
        look.topMargin = block.blockFormat().topMargin();
        // An empty block has no fragment, so first is invalid and pointSize and weight keep their
        // zero defaults.
        const QTextFragment first = block.begin().fragment();
        if (first.isValid()) {
            look.pointSize = first.charFormat().font().pointSizeF();
            look.weight = first.charFormat().font().weight();
        }
        looks.push_back(look);
    }
    return looks;
}

TEST(MarkdownContentViewTest, HeadingsOfThreeLevelsAndAHashWithoutSpaceAsText) {
    MarkdownContentView view;
    view.showMarkdown(QStringLiteral("# One\n## Two\n### Three\n#Four"));
    const auto looks = blocks(view);
    // Four source lines give four blocks. Headings keep only their text, while the hash without a
    // following space stays in the fourth block as typed.
    ASSERT_EQ(looks.size(), 4u);
    EXPECT_EQ(looks[0].text, "One");
    EXPECT_EQ(looks[0].pointSize, textFont(TextStyle::title2).pointSizeF());
    EXPECT_EQ(looks[0].weight, QFont::Bold);
    EXPECT_EQ(looks[0].topMargin, 8);  // the heading's own room; nothing above the first line
    EXPECT_EQ(looks[1].text, "Two");
    EXPECT_EQ(looks[1].pointSize, textFont(TextStyle::title3).pointSizeF());
    EXPECT_EQ(looks[1].weight, QFont::DemiBold);
    // A level-2 title gets more room above it (16) than a headline (12) or body text (8).
    EXPECT_EQ(looks[1].topMargin, 16);
    EXPECT_EQ(looks[2].text, "Three");
    EXPECT_EQ(looks[2].pointSize, textFont(TextStyle::headline).pointSizeF());
    EXPECT_EQ(looks[2].weight, QFont::DemiBold);
    EXPECT_EQ(looks[2].topMargin, 12);
    EXPECT_EQ(looks[3].text, "#Four");
    EXPECT_EQ(looks[3].pointSize, textFont(TextStyle::body).pointSizeF());
    EXPECT_EQ(looks[3].weight, QFont::Normal);
    EXPECT_EQ(looks[3].topMargin, 8);
}

TEST(MarkdownContentViewTest, AnEmptyLineIsAFourPointGapBetweenLinesEightApart) {
    MarkdownContentView view;
    view.showMarkdown(QStringLiteral("**You** [00:05]\nHello.\n\n**Others** [00:12]\nHi."));
    const auto looks = blocks(view);
    // Five source lines give four blocks: the empty line makes no block of its own and instead
    // adds to the top margin of the line after it.
    ASSERT_EQ(looks.size(), 4u);
    // The ** markers are gone from the block text; the boldness lives in the character format.
    EXPECT_EQ(looks[0].text, "You [00:05]");
    EXPECT_EQ(looks[1].topMargin, 8);
    EXPECT_EQ(looks[2].text, "Others [00:12]");
    // The usual 8 between lines, plus the gap's 4, plus the next line's own 8, gives 20.
    EXPECT_EQ(looks[2].topMargin, 8 + 4 + 8);
    // The text is selectable across lines and takes the height it needs.
    EXPECT_TRUE(view.textInteractionFlags() & Qt::TextSelectableByMouse);
    // At width 400 the four lines need more than four font-line heights, because margins add to
    // the text. At width 40 the words wrap onto more lines, so the height must be larger.
    EXPECT_GT(view.heightForWidth(400), 4 * QFontMetrics(view.font()).height());
    EXPECT_LT(view.heightForWidth(400), view.heightForWidth(40));
}

// What the summary writes after a decision or an action item becomes a link to
// that time of the transcript; nothing else does.
TEST(MarkdownRulesTest, TranscriptTimesOfASummaryBecomeLinksAndNothingElse) {
    // Times become links whose #t= value is in seconds: 00:23 gives 23, 01:35 gives 60 + 35 = 95,
    // and 1:02:03 gives 3600 + 120 + 3 = 3723. The rows also show which bracket forms stay text:
    // seconds of 60, one-digit seconds, letters, empty or single numbers, one-digit hour parts,
    // and any time in a heading.
    const Row rows[] = {
        {"- The launch moves to June. [00:23]", "text", "- The launch moves to June. <a href=#t=23>00:23</a>"},
        {"- **Ben**: tell support by Friday [01:35]", "text",
         "- <b>Ben</b>: tell support by Friday <a href=#t=95>01:35</a>"},
        {"- past the hour [1:02:03]", "text", "- past the hour <a href=#t=3723>1:02:03</a>"},
        {"- two [00:05] and [10:00]", "text", "- two <a href=#t=5>00:05</a> and <a href=#t=600>10:00</a>"},
        // Escaped by the writer: the model's own brackets stay text.
        {"- said \\[00:23\\] aloud", "text", "- said [00:23] aloud"},
        {"- a backslash then a time \\\\[00:23]", "text", "- a backslash then a time \\<a href=#t=23>00:23</a>"},
        {"- `[00:23]` in code", "text", "- <code>[00:23]</code> in code"},
        // Not a time of the transcript.
        {"- [0:60] [00:5] [a:bc] [] [12] [1:2:3]", "text", "- [0:60] [00:5] [a:bc] [] [12] [1:2:3]"},
        // A link the text brings keeps its target: shown as text by the view.
        {"- [00:23](https://example.com)", "text", "- <a href=https://example.com>00:23</a>"},
        {"### Decisions [00:23]", "headline", "Decisions [00:23]"},
    };
    for (const Row& row : rows) {
        // withTranscriptTimeLinks rewrites the raw text before parsing, so the parser sees
        // ordinary links. In the row with two backslashes the first escapes the second, so the
        // time after them is still linked and one backslash shows.
        const MarkdownLine line = parseMarkdownLine(withTranscriptTimeLinks(QString::fromUtf8(row.line)));
        EXPECT_STREQ(kindName(line.kind), row.kind) << row.line;
        EXPECT_EQ(describe(line.runs), row.rendering) << row.line;
    }
    // A link is accepted only when it is exactly #t= followed by a number. An empty or non-numeric
    // value, or the same fragment at the end of a full address, gives nullopt.
    EXPECT_EQ(transcriptTimeOfLink(u"#t=95"), 95.0);
    EXPECT_EQ(transcriptTimeOfLink(u"#t="), std::nullopt);
    EXPECT_EQ(transcriptTimeOfLink(u"#t=9x"), std::nullopt);
    EXPECT_EQ(transcriptTimeOfLink(u"https://example.com/#t=95"), std::nullopt);
}

TEST(MarkdownContentViewTest, ASummaryViewShowsTheModelsOwnLinksAsTextAndLinksOnlyTimes) {
    MarkdownContentView view;
    std::vector<double> times;
    // The callback is set before showMarkdown; the lambda records each time in seconds it is
    // handed.
    view.linkTranscriptTimes([&times](double seconds) { times.push_back(seconds); });
    view.showMarkdown(
        QStringLiteral("Read [this](https://example.com/x) first. <https://example.org>\n"
                       "- Ship it [01:35]"));
    // Collects every fragment with an anchor format across all blocks. This proves the transcript
    // time is the only anchor left and the text's own links became plain text.
    std::vector<std::pair<QString, QString>> anchors;
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().isAnchor())
                anchors.emplace_back(fragment.text(), fragment.charFormat().anchorHref());
        }
    }
    ASSERT_EQ(anchors.size(), 1u);
    EXPECT_EQ(anchors[0], std::make_pair(QStringLiteral("01:35"), QStringLiteral("#t=95")));
    // A bracket link from the text is flattened to its label followed by its target in
    // parentheses, and an angle-bracket address shows as the address alone.
    EXPECT_EQ(view.document()->firstBlock().text(), "Read this (https://example.com/x) first. https://example.org");
    // Emitting anchorClicked directly stands for two clicks. Only the #t= one reaches the
    // callback, and it arrives as 95 seconds.
    Q_EMIT view.anchorClicked(QUrl(QStringLiteral("#t=95")));
    Q_EMIT view.anchorClicked(QUrl(QStringLiteral("https://example.com/x")));
    EXPECT_EQ(times, std::vector<double>{95.0});
}

}  // namespace
}  // namespace quillmere::testing

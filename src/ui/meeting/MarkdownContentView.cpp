/*
 * A read-only QTextBrowser that turns markdown into a QTextDocument one line at a time through
 * parseMarkdownLine. Each line that is not a gap becomes exactly one block, and the view takes the
 * height of that text. rebuild() is the only place the document is built; showMarkdown(),
 * linkTranscriptTimes() and palette or font changes all lead to it. heightForWidth() lays the
 * document out at the asked width and caches up to four widths in heights_, which rebuild()
 * empties; sizeHint() reads that cache. paintEvent() sets the text width back to the viewport's
 * width before drawing. highlightLines() relies on the same line-to-block mapping that rebuild()
 * produces.
 */
#include "ui/meeting/MarkdownContentView.h"

#include "ui/meeting/MarkdownText.h"
#include "ui/widgets/ViewStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <cmath>

namespace quillmere {
namespace {

// Code runs start from textFont(body, true) rather than the line's font, so a code span inside a
// heading loses the heading's size. Bold, italic and strike-out are then applied on top of
// whichever font was chosen.
QTextCharFormat runFormat(const MarkdownRun& run, const QFont& base, const QPalette& palette) {
    QTextCharFormat format;
    QFont font = run.code ? textFont(TextStyle::body, true) : base;
    if (run.strong) font.setWeight(QFont::Bold);
    if (run.emphasis) font.setItalic(true);
    if (run.strikethrough) font.setStrikeOut(true);
    // FontPropertiesAll makes every property of the chosen font override the document's default
    // font.
    format.setFont(font, QTextCharFormat::FontPropertiesAll);
    if (run.code) format.setBackground(primaryAt(palette, 0.08));
    // Any non-null link, even an empty one, is styled as an anchor. Transcript-time links get a
    // descriptive tooltip; every other link shows its target.
    if (!run.link.isNull()) {
        format.setAnchor(true);
        format.setAnchorHref(run.link);
        format.setForeground(palette.color(QPalette::Link));
        format.setFontUnderline(true);
        format.setToolTip(transcriptTimeOfLink(run.link) ? QStringLiteral("Show this moment in the transcript")
                                                         : run.link);
    }
    return format;
}

// A link the text may not have: its label, then its target, as plain text.
void showLinkAsText(MarkdownRun& run) {
    // A link that is empty or repeats its label is simply dropped. Otherwise the target follows
    // the label, so label "docs" with target "t" becomes the text "docs (t)".
    if (run.link.isEmpty() || run.link == run.text) {
        run.link.clear();
        return;
    }
    run.text += QStringLiteral(" (") + run.link + u')';
    // The link is reset to a null QString, so runFormat's isNull test sees no link at all.
    run.link = QString();
}

}  // namespace

MarkdownContentView::MarkdownContentView(QWidget* parent) : QTextBrowser(parent) {
    setFrameShape(QFrame::NoFrame);
    // Both scroll bars are off because the view's height comes from heightForWidth() and covers
    // the whole text.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // External links open in the desktop browser until linkTranscriptTimes() turns this off.
    setOpenExternalLinks(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse |
                            Qt::LinksAccessibleByKeyboard);
    viewport()->setAutoFillBackground(false);
    viewport()->setCursor(Qt::IBeamCursor);
    // A zero document margin makes the layout height equal to the text height; heightForWidth()
    // then adds only the widget's own margins.
    document()->setDocumentMargin(0);
    // Undo is off because the document is only ever rebuilt as a whole, never edited.
    document()->setUndoRedoEnabled(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void MarkdownContentView::linkTranscriptTimes(std::function<void(double)> onTime) {
    onTranscriptTime_ = std::move(onTime);
    // With both opening modes off, a click never navigates; the anchorClicked handler is the only
    // reaction. Links that are not times have already been turned into text by rebuild().
    setOpenExternalLinks(false);
    setOpenLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& link) {
        const QString target = link.toString();
        if (auto seconds = transcriptTimeOfLink(target); seconds && onTranscriptTime_) onTranscriptTime_(*seconds);
    });
    // Rebuilds any text already shown, so it gains time links and loses its other links.
    if (!markdown_.isEmpty()) rebuild();
}

void MarkdownContentView::showMarkdown(const QString& markdown) {
    // The emptiness test means an empty document is rebuilt even when the same text is passed
    // again.
    if (markdown == markdown_ && !document()->isEmpty()) return;
    markdown_ = markdown;
    rebuild();
}

std::optional<int> MarkdownContentView::highlightLines(int first, int end) {
    // The range is stored even when none of its lines shows text.
    highlighted_ = {first, end};
    // Each line that is not empty is one block of the document.
    int line = 0;
    int block = 0;
    int firstBlock = -1;
    int lastBlock = -1;
    for (const QStringView text : QStringView(markdown_).split(u'\n')) {
        const bool shown = parseMarkdownLine(text).kind != MarkdownLineKind::gap;
        if (shown && line >= first && line < end) {
            if (firstBlock < 0) firstBlock = block;
            lastBlock = block;
        }
        if (shown) ++block;
        ++line;
    }
    QList<QTextEdit::ExtraSelection> selections;
    // An empty match still clears any earlier highlight before returning nullopt.
    if (firstBlock < 0) {
        setExtraSelections(selections);
        return std::nullopt;
    }
    QColor colour = palette().color(QPalette::Highlight);
    // An alpha of 60 out of 255 keeps the text under the highlight readable.
    colour.setAlpha(60);
    for (int index = firstBlock; index <= lastBlock; ++index) {
        QTextEdit::ExtraSelection selection;
        selection.cursor = QTextCursor(document()->findBlockByNumber(index));
        selection.format.setBackground(colour);
        // FullWidthSelection colours the block across the view's full width, not only under its
        // characters.
        selection.format.setProperty(QTextFormat::FullWidthSelection, true);
        selections.append(selection);
    }
    setExtraSelections(selections);
    // The block's top in document coordinates is mapped from the viewport into the view, which is
    // what callers scrolling a column need.
    const QRectF bounds = document()->documentLayout()->blockBoundingRect(document()->findBlockByNumber(firstBlock));
    return viewport()->mapTo(this, QPoint(0, static_cast<int>(bounds.top()))).y();
}

void MarkdownContentView::rebuild() {
    // The cached heights belong to the old text, so they are dropped first.
    heights_.clear();
    QTextDocument* doc = document();
    doc->clear();
    // The default font is set on every rebuild, so a font change takes effect when changeEvent
    // calls rebuild().
    doc->setDefaultFont(textFont(TextStyle::body));
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    const QPalette colours = palette();
    bool first = true;
    int pendingGap = 0;
    const QStringView text(markdown_);
    qsizetype start = 0;
    // The `<=` together with the break at end == size visits every line, including an empty last
    // line: "a\n" yields "a" and then "".
    while (start <= text.size()) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0) end = text.size();
        // Time links are written into the line before parsing, and only when a time callback is
        // set.
        MarkdownLine line = onTranscriptTime_ ? parseMarkdownLine(withTranscriptTimeLinks(text.mid(start, end - start)))
                                              : parseMarkdownLine(text.mid(start, end - start));
        start = end + 1;
        if (onTranscriptTime_) {
            for (MarkdownRun& run : line.runs) {
                // In the linked-times mode, every link that is not a transcript time is turned
                // into plain text.
                if (!run.link.isNull() && !transcriptTimeOfLink(run.link)) showLinkAsText(run);
            }
        }
        if (line.kind == MarkdownLineKind::gap) {
            // A 4-point gap between two lines that are 8 points apart from it.
            pendingGap += kGapHeight + kLineSpacing;
            // Gaps after the last shown line add nothing, because pendingGap is only spent on a
            // following block.
            if (end == text.size()) break;
            continue;
        }
        QFont font = textFont(TextStyle::body);
        int above = 0;
        switch (line.kind) {
        case MarkdownLineKind::title2:
            font = withWeight(textFont(TextStyle::title2), QFont::Bold);
            above = 8;
            break;
        case MarkdownLineKind::title3:
            font = withWeight(textFont(TextStyle::title3), QFont::DemiBold);
            above = 8;
            break;
        case MarkdownLineKind::headline:
            font = textFont(TextStyle::headline);
            above = 4;
            break;
        default: break;
        }
        QTextBlockFormat block;
        // The top margin adds 8 between lines, the heading's extra room and the waiting gaps. For
        // "a\n\n# B", the heading gets 8 + 8 + 12 = 28; the first block gets only its heading room
        // and gaps.
        block.setTopMargin((first ? 0 : kLineSpacing) + above + pendingGap);
        pendingGap = 0;
        // A cleared document still holds one empty block, so the first line reuses it and later
        // lines insert new blocks.
        if (first) {
            cursor.setBlockFormat(block);
        } else {
            cursor.insertBlock(block);
        }
        first = false;
        for (const MarkdownRun& run : line.runs) cursor.insertText(run.text, runFormat(run, font, colours));
        if (end == text.size()) break;
    }
    cursor.endEditBlock();
    // updateGeometry() makes the layout ask for the height again now that the text has changed.
    updateGeometry();
}

// Looks the width up in the cache first. On a miss it sets the document's text width to the width
// minus the horizontal margins (at least 1) and takes the rounded-up layout height plus the
// vertical margins. Five different widths in a row evict the oldest, so at most four are kept.
int MarkdownContentView::heightForWidth(int width) const {
    for (const auto& [known, height] : heights_) {
        if (known == width) return height;
    }
    const QMargins margins = contentsMargins();
    QTextDocument* doc = document();
    // This changes the shared document's text width, which paintEvent() restores before drawing.
    doc->setTextWidth(std::max(1, width - margins.left() - margins.right()));
    const int height =
        static_cast<int>(std::ceil(doc->documentLayout()->documentSize().height())) + margins.top() + margins.bottom();
    if (heights_.size() >= 4) heights_.erase(heights_.begin());
    heights_.emplace_back(width, height);
    return height;
}

// Layouts ask heightForWidth() for the width they give; the hint needs no
// layout of its own.
QSize MarkdownContentView::sizeHint() const {
    // Asks for at least 200 wide. It reuses a cached height for that width, else the last computed
    // height, else one line of the font.
    const int width = std::max(200, this->width());
    for (const auto& [known, height] : heights_) {
        if (known == width) return {width, height};
    }
    return {width, heights_.empty() ? fontMetrics().height() : heights_.back().second};
}

// The view may shrink to 50 wide, and its height is left to heightForWidth().
QSize MarkdownContentView::minimumSizeHint() const { return {50, 0}; }

void MarkdownContentView::resizeEvent(QResizeEvent* event) {
    // The height is computed for the new width; updateGeometry() runs only when it differs from
    // the current height.
    QTextBrowser::resizeEvent(event);
    // The layout asks for the height of the new width.
    if (heightForWidth(width()) != height()) updateGeometry();
}

// The layout may have asked for other widths after the last resize; the text
// is shown at the view's own.
void MarkdownContentView::paintEvent(QPaintEvent* event) {
    const qreal width = viewport()->width();
    // The width is set only when it differs, so an unchanged width costs no new layout.
    if (document()->textWidth() != width) document()->setTextWidth(width);
    QTextBrowser::paintEvent(event);
}

void MarkdownContentView::changeEvent(QEvent* event) {
    // rebuild() also empties the height cache, so a new font is measured again.
    QTextBrowser::changeEvent(event);
    // Links and code backgrounds take colours from the palette.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) rebuild();
}

}  // namespace quillmere

/*
 * Shows the live transcript in a read-only text browser, one block per run of segments: a header
 * line with the speaker, the time and, for a preview, a Live badge, then paragraphs of text.
 * segmentsChanged compares against shown_, a copy of what is on screen. It keeps the blocks that
 * only grew, adds their new words, and draws every block after the first difference again.
 * LiveFollow uses whether the end is in sight and the recording state to decide whether the view
 * keeps scrolling to the end and whether the Jump to live button shows.
 */
#include "ui/meeting/TranscriptView.h"

#include "app/AppState.h"
#include "transcription/LiveTranscript.h"
#include "ui/widgets/SymbolIcons.h"
#include "ui/widgets/ViewStyle.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>

namespace quillmere {
namespace {

constexpr int kBlockSpacing = 12;
constexpr int kParagraphSpacing = 6;
constexpr int kJumpMargin = 8;
const QString kBadgeName = QStringLiteral("quillmere-live-badge");

QColor speakerColour(const SpeakerLabel& speaker, const QPalette& palette) {
    if (speaker.isYou()) return tintColour(Tint::blue, palette);
    if (speaker.isOthers()) return secondaryText(palette);
    if (speaker.asNamed() != nullptr) return tintColour(Tint::teal, palette);
    return tintColour(Tint::orange, palette);
}

// Segment text as one paragraph's worth: line breaks stay breaks inside it.
QString pieceText(std::string_view text) {
    // Trimming comes first, so outer line breaks vanish; inner ones become line separators, which
    // a QTextDocument keeps inside one block, and carriage returns are dropped.
    QString piece = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
    piece.replace(u'\n', QChar::LineSeparator);
    piece.remove(u'\r');
    return piece;
}

// Where to end a paragraph of at most `limit` characters: after a sentence
// in its second half, else after a word, else at the limit.
qsizetype paragraphEnd(const QString& text, qsizetype from, qsizetype limit) {
    // With from 0 and limit 100 on a 250-character text, end is 100. A space after '.', '?' or '!'
    // at positions 51 to 99 ends the paragraph after that space; failing that, the last space
    // before 100 does; failing that, the cut falls at 100, inside a word. A rest that fits returns
    // the text's end.
    const qsizetype end = std::min(text.size(), from + limit);
    if (end == text.size()) return end;
    for (qsizetype i = end - 1; i > from + limit / 2; --i) {
        const QChar c = text[i - 1];
        if (text[i] == u' ' && (c == u'.' || c == u'?' || c == u'!')) return i + 1;
    }
    const qsizetype space = text.lastIndexOf(u' ', end - 1);
    return space > from ? space + 1 : end;
}

}  // namespace

void LiveFollow::anchorVisibilityChanged(bool visible, RecordingState state) {
    // An end in sight always turns following back on, but hides the button only while recording.
    // Scrolling away stops following only while recording; otherwise losing sight of the end
    // changes nothing.
    if (visible) {
        isAutoScrolling_ = true;
        if (state == RecordingState::recording) showJumpToLive_ = false;
    } else if (state == RecordingState::recording) {
        isAutoScrolling_ = false;
        showJumpToLive_ = true;
    }
}

void LiveFollow::jumpToLive() {
    isAutoScrolling_ = true;
    showJumpToLive_ = false;
}

TranscriptView::TranscriptView(AppState& state, LiveTranscript& transcript, QWidget* parent)
    : QWidget(parent), state_(state), transcript_(transcript) {
    setAccessibleName(QStringLiteral("Live transcript"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    text_ = new QTextBrowser(this);
    text_->setFrameShape(QFrame::NoFrame);
    text_->setAccessibleName(QStringLiteral("Live transcript"));
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text_->viewport()->setAutoFillBackground(false);
    text_->document()->setUndoRedoEnabled(false);
    layout->addWidget(text_);

    jump_ = new QPushButton(symbolIcon(QStringLiteral("arrow.down")), QStringLiteral("Jump to live"), this);
    jump_->setAccessibleName(QStringLiteral("Jump to live"));
    jump_->setCursor(Qt::PointingHandCursor);
    jumpOpacity_ = new QGraphicsOpacityEffect(jump_);
    jump_->setGraphicsEffect(jumpOpacity_);
    jump_->hide();
    connect(jump_, &QPushButton::clicked, this, [this] { jumpToLive(); });

    QScrollBar* bar = text_->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this] { scrolled(); });
    // When the content grows, a following view goes back to the end; otherwise the range change
    // may have moved the end into or out of sight, which scrolled checks again.
    connect(bar, &QScrollBar::rangeChanged, this, [this] {
        if (follow_.isAutoScrolling()) {
            scrollToEnd();
        } else {
            scrolled();
        }
    });

    subscription_ = state_.observe([this](const AppState::Property& property) {
        if (property == AppState::Property::recordingState) updateJumpButton();
    });
    transcriptSubscription_ = transcript_.observe([this](const LiveTranscript::Property& property) {
        if (property == LiveTranscript::Property::segments) segmentsChanged(transcript_.changedFrom());
    });
    // restyle also builds the document for the first time.
    restyle();
}

// --- The document -----------------------------------------------------------------

QString TranscriptView::badgeImage() {
    const QFont font = textFont(TextStyle::caption2);
    const QFontMetrics metrics(font);
    const QString label = QStringLiteral("Live");
    // The capsule is the label's width plus 12 and one line plus 2 high. It is drawn at the device
    // pixel ratio, at least 1, and stored in the document under kBadgeName, where appendBlock
    // looks up its size.
    const QSize size(metrics.horizontalAdvance(label) + 12, metrics.height() + 2);
    const qreal ratio = std::max<qreal>(1.0, devicePixelRatioF());
    QImage image((QSizeF(size) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor green = tintColour(Tint::green, palette());
    QColor fill = green;
    fill.setAlphaF(0.12f);
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), size.height() / 2.0, size.height() / 2.0);
    painter.fillPath(capsule, fill);
    painter.setFont(font);
    painter.setPen(green);
    painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, label);
    painter.end();
    text_->document()->addResource(QTextDocument::ImageResource, QUrl(kBadgeName), image);
    return kBadgeName;
}

void TranscriptView::rebuildAll() {
    QTextDocument* doc = text_->document();
    doc->clear();
    doc->setDocumentMargin(0);
    QTextFrameFormat frame = doc->rootFrame()->frameFormat();
    frame.setTopMargin(8);
    // The extra kAnchorHeight below the last line matches the distance isAnchorVisible counts as
    // being at the end.
    frame.setBottomMargin(8 + kAnchorHeight);
    frame.setLeftMargin(16);
    frame.setRightMargin(16);
    doc->rootFrame()->setFrameFormat(frame);
    badgeImage();
    blocks_.clear();
    shown_ = transcript_.segments();
    for (const SegmentRun& run : mergeRuns(shown_)) appendBlock(run);
    if (follow_.isAutoScrolling()) scrollToEnd();
}

bool TranscriptView::startsLike(const ShownBlock& block, const SegmentRun& run) const {
    const TranscriptSegment& first = transcript_.segments()[run.first];
    // A block may stay only if its run begins at the same segment and that segment still has the
    // same id, speaker, time and preview state; otherwise its header would be stale.
    return block.run.first == run.first && block.id == first.id && block.speaker == first.speaker &&
           block.timestamp == first.timestamp && block.isPreview == first.isPreview;
}

void TranscriptView::appendBlock(const SegmentRun& run) {
    const std::vector<TranscriptSegment>& segments = transcript_.segments();
    const TranscriptSegment& first = segments[run.first];
    QTextDocument* doc = text_->document();
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    QTextBlockFormat headerFormat;
    // The first block uses the document's existing empty block, so there is no blank line on top;
    // each later one opens a new block with spacing above.
    headerFormat.setTopMargin(blocks_.empty() ? 0 : kBlockSpacing);
    if (blocks_.empty()) {
        cursor.setBlockFormat(headerFormat);
    } else {
        cursor.insertBlock(headerFormat);
    }
    ShownBlock block;
    block.run = run;
    block.id = first.id;
    block.speaker = first.speaker;
    block.timestamp = first.timestamp;
    block.isPreview = first.isPreview;
    block.header = cursor.block();

    const QPalette colours = palette();
    QTextCharFormat name;
    name.setFont(withWeight(textFont(TextStyle::caption), QFont::DemiBold), QTextCharFormat::FontPropertiesAll);
    name.setForeground(speakerColour(first.speaker, colours));
    cursor.insertText(QString::fromStdString(first.speaker.displayName()), name);
    QTextCharFormat time;
    time.setFont(textFont(TextStyle::caption2, true), QTextCharFormat::FontPropertiesAll);
    time.setForeground(tertiaryText(colours));
    cursor.insertText(QStringLiteral("  ") + QString::fromStdString(blockTimestamp(first.timestamp)), time);
    if (first.isPreview) {
        cursor.insertText(QStringLiteral("  "), time);
        QTextImageFormat badge;
        badge.setName(kBadgeName);
        const QImage image = doc->resource(QTextDocument::ImageResource, QUrl(kBadgeName)).value<QImage>();
        // The badge is sized in device-independent units: a 2x image of 60 by 30 pixels takes 30
        // by 15 in the text.
        badge.setWidth(image.width() / image.devicePixelRatio());
        badge.setHeight(image.height() / image.devicePixelRatio());
        badge.setVerticalAlignment(QTextCharFormat::AlignMiddle);
        cursor.insertImage(badge);
    }

    QTextBlockFormat paragraph;
    paragraph.setTopMargin(3);
    cursor.insertBlock(paragraph);
    // lastParagraph is the block that appendText adds to.
    block.lastParagraph = cursor.block();
    for (size_t i = run.first; i < run.first + run.count; ++i) appendText(block, pieceText(segments[i].text));
    blocks_.push_back(block);
}

void TranscriptView::appendText(ShownBlock& block, QString piece, bool glued) {
    // A piece left empty by trimming, such as a segment of only white space, adds nothing.
    if (piece.isEmpty()) return;
    QTextCharFormat format;
    format.setFont(textFont(TextStyle::body), QTextCharFormat::FontPropertiesAll);
    format.setForeground(block.isPreview ? secondaryText(palette()) : palette().color(QPalette::WindowText));
    QTextCursor cursor(block.lastParagraph);
    cursor.movePosition(QTextCursor::EndOfBlock);
    if (glued) {
        // The rest of a word stays in its paragraph.
        cursor.insertText(piece, format);
        block.lastParagraphLength += static_cast<int>(piece.size());
        return;
    }
    qsizetype at = 0;
    while (at < piece.size()) {
        const qsizetype remaining = piece.size() - at;
        // A paragraph that has text opens a new one when a space and the whole rest would pass
        // kParagraphCharacters: with a limit of 300, 280 shown and 25 to add, 280 + 1 + 25 = 306
        // breaks.
        if (block.lastParagraphLength > 0 && block.lastParagraphLength + 1 + remaining > kParagraphCharacters) {
            QTextBlockFormat paragraph;
            paragraph.setTopMargin(kParagraphSpacing);
            cursor.insertBlock(paragraph);
            block.lastParagraph = cursor.block();
            block.lastParagraphLength = 0;
        }
        // A rest that fits joins the current paragraph after one space, and the loop ends.
        if (block.lastParagraphLength > 0) {
            cursor.insertText(u' ' + piece.mid(at), format);
            block.lastParagraphLength += static_cast<int>(remaining + 1);
            return;
        }
        // An empty paragraph takes as much as fits; a longer text goes on in the next.
        const qsizetype end = paragraphEnd(piece, at, kParagraphCharacters);
        // Trimming drops the space left after a sentence cut; the length counts only what was
        // inserted.
        const QString part = piece.mid(at, end - at).trimmed();
        cursor.insertText(part, format);
        block.lastParagraphLength = static_cast<int>(part.size());
        at = end;
        while (at < piece.size() && piece[at] == u' ') ++at;
    }
}

void TranscriptView::removeBlocks(size_t index) {
    if (index >= blocks_.size()) return;
    // Removing from the first block empties the document and resets the format of the one block
    // left, so the next appendBlock starts clean at the top.
    if (index == 0) {
        blocks_.clear();
        QTextCursor cursor(text_->document());
        cursor.select(QTextCursor::Document);
        cursor.removeSelectedText();
        cursor.setBlockFormat(QTextBlockFormat());
        return;
    }
    QTextCursor cursor(text_->document());
    // The selection starts at the line break before the header, so the previous block's last
    // paragraph stays whole.
    cursor.setPosition(blocks_[index].header.position() - 1);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(index), blocks_.end());
}

void TranscriptView::segmentsChanged(size_t from) {
    const std::vector<TranscriptSegment>& segments = transcript_.segments();
    if (from == 0 || from > shown_.size() || blocks_.empty()) return rebuildAll();

    // The block holding the segment before the change may take new segments in.
    const auto holder = std::upper_bound(blocks_.begin(), blocks_.end(), from - 1,
                                         [](size_t index, const ShownBlock& block) { return index < block.run.first; });
    // upper_bound finds the first block that starts after from - 1, so the block before it holds
    // segment from - 1: blocks starting at 0, 4 and 9 with from 6 give start 1.
    const size_t start = static_cast<size_t>(holder - blocks_.begin()) - 1;
    // Runs are merged again from that block's first segment on, so runs[k] lines up with
    // blocks_[start + k].
    const std::vector<SegmentRun> runs = mergeRuns(segments, blocks_[start].run.first);
    size_t k = 0;
    for (; k < runs.size() && start + k < blocks_.size(); ++k) {
        ShownBlock& block = blocks_[start + k];
        const SegmentRun& run = runs[k];
        const size_t oldEnd = block.run.first + block.run.count;
        const size_t newEnd = run.first + run.count;
        // A block is kept only while it starts like its run and does not lose segments.
        bool same = startsLike(block, run) && newEnd >= oldEnd;
        // Segments before `from` are as shown; a segment that only grew adds its new words.
        for (size_t i = std::max(from, run.first); same && i < oldEnd; ++i) {
            const std::string& before = shown_[i].text;
            const std::string& now = segments[i].text;
            if (before == now) continue;
            // Only the block's last segment may grow in place, and only by text added at its end;
            // any other change ends the kept blocks here.
            if (i + 1 == oldEnd && now.size() > before.size() && now.compare(0, before.size(), before) == 0) {
                // A word that goes on is glued on; a new word is joined with a space.
                const std::string_view added = std::string_view(now).substr(before.size());
                // "hel" growing to "hello" glues "lo" on; "hello" growing to "hello world" sees a
                // space, so "world" is added after one; a segment that was empty is never glued.
                const bool gap = !before.empty() && (std::isspace(static_cast<unsigned char>(before.back())) ||
                                                     std::isspace(static_cast<unsigned char>(added.front())));
                appendText(block, pieceText(added), /*glued=*/!gap && !before.empty());
                continue;
            }
            same = false;
        }
        if (!same) break;
        // Segments new to a kept block are added as text, and the block then takes the longer run.
        for (size_t i = oldEnd; i < newEnd; ++i) appendText(block, pieceText(segments[i].text));
        block.run = run;
    }
    // Every block from the first that differs is removed and drawn again from its run.
    removeBlocks(start + k);
    for (; k < runs.size(); ++k) appendBlock(runs[k]);

    // Entries before `from` already match, so only the rest is copied.
    shown_.resize(segments.size());
    for (size_t i = from; i < segments.size(); ++i) shown_[i] = segments[i];
    if (follow_.isAutoScrolling()) scrollToEnd();
}

QString TranscriptView::blockHeader(size_t block) const { return blocks_.at(block).header.text(); }

QString TranscriptView::blockText(size_t block) const {
    const ShownBlock& shown = blocks_.at(block);
    QString text;
    // A block's paragraphs are joined with single spaces up to its last one, and line separators
    // turn back into line feeds.
    for (QTextBlock paragraph = shown.header.next(); paragraph.isValid(); paragraph = paragraph.next()) {
        if (!text.isEmpty()) text += u' ';
        text += paragraph.text();
        if (paragraph == shown.lastParagraph) break;
    }
    return text.replace(QChar::LineSeparator, u'\n');
}

// --- Following ----------------------------------------------------------------------

bool TranscriptView::isAnchorVisible() const {
    const QScrollBar* bar = text_->verticalScrollBar();
    // The end counts as in sight while less than kAnchorHeight of scrolling is left.
    return bar->maximum() - bar->value() < kAnchorHeight;
}

void TranscriptView::scrollToEnd() {
    // The flag stops scrollToEnd from starting again while it is setting the value; scrolled runs
    // afterwards, on the final position.
    if (scrollingToEnd_) return;
    scrollingToEnd_ = true;
    QScrollBar* bar = text_->verticalScrollBar();
    bar->setValue(bar->maximum());
    scrollingToEnd_ = false;
    scrolled();
}

void TranscriptView::scrolled() {
    const bool visible = isAnchorVisible();
    if (visible == anchorVisible_) return;
    anchorVisible_ = visible;
    // LiveFollow hears only when visibility flips, together with the current recording state.
    follow_.anchorVisibilityChanged(visible, state_.recordingState());
    updateJumpButton();
}

void TranscriptView::jumpToLive() {
    follow_.jumpToLive();
    scrollToEnd();
    updateJumpButton();
}

// Centred over the bottom of the list, 8 points above its edge.
QPoint TranscriptView::jumpButtonPosition() const {
    return {(width() - jump_->width()) / 2, height() - jump_->height() - kJumpMargin};
}

void TranscriptView::updateJumpButton() {
    const bool show = follow_.isJumpButtonShown(state_.recordingState());
    // Nothing happens unless the state to show flips, so a slide already running is not restarted.
    if (show == jumpShown_) return;
    jumpShown_ = show;
    jump_->adjustSize();
    const QPoint shown = jumpButtonPosition();
    const QPoint below(shown.x(), height());
    const int duration = animationDuration(this, 200);
    if (jumpSlide_ != nullptr) jumpSlide_->stop();
    if (duration == 0) {
        jump_->move(shown);
        jumpOpacity_->setOpacity(1.0);
        jump_->setVisible(show);
        return;
    }
    // Slides in from the bottom edge while fading in; the reverse on the way out.
    if (jumpSlide_ == nullptr) {
        jumpSlide_ = new QPropertyAnimation(jump_, "pos", this);
        jumpSlide_->setEasingCurve(QEasingCurve::InOutQuad);
        connect(jumpSlide_, &QPropertyAnimation::valueChanged, this, [this](const QVariant&) {
            // Opacity follows the fraction of time gone, not the eased position: a third of the
            // way in gives 0.33 showing or 0.67 hiding.
            const double travelled = jumpSlide_->currentTime() / static_cast<double>(jumpSlide_->duration());
            jumpOpacity_->setOpacity(jumpShown_ ? travelled : 1.0 - travelled);
        });
        // Once the slide ends, a button being hidden goes invisible and gets full opacity back for
        // next time.
        connect(jumpSlide_, &QPropertyAnimation::finished, this, [this] {
            jump_->setVisible(jumpShown_);
            jumpOpacity_->setOpacity(1.0);
        });
    }
    jumpSlide_->setDuration(duration);
    // A showing slide starts below the view; a hiding one starts wherever the button is, so a
    // reversal midway goes on from there.
    jumpSlide_->setStartValue(show ? below : jump_->pos());
    jumpSlide_->setEndValue(show ? shown : below);
    jump_->show();
    jump_->raise();
    jumpSlide_->start();
}

void TranscriptView::limitLineLength() {
    // Lines longer than this are hard to follow: on a wide window the text
    // keeps a readable measure in the middle. On a narrow one it still keeps
    // off the view's edges.
    const int readable = fontMetrics().averageCharWidth() * kReadableCharacters;
    // With a viewport 900 wide and a readable width of 600, each side gets 150; the margin never
    // falls below spacing::l.
    const double side = std::max(double(spacing::l), (text_->viewport()->width() - readable) / 2.0);
    QTextFrame* root = text_->document()->rootFrame();
    QTextFrameFormat format = root->frameFormat();
    if (format.leftMargin() == side && format.rightMargin() == side) return;
    format.setLeftMargin(side);
    format.setRightMargin(side);
    root->setFrameFormat(format);
}

void TranscriptView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    limitLineLength();
    jump_->adjustSize();
    // While a slide runs, the animation sets the position, so the button moves here only when it
    // is still.
    if (jumpSlide_ == nullptr || jumpSlide_->state() != QAbstractAnimation::Running) jump_->move(jumpButtonPosition());
}

void TranscriptView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) restyle();
}

void TranscriptView::restyle() {
    const QPalette colours = palette();
    const QColor border = primaryAt(colours, 0.15);
    jump_->setIcon(symbolIcon(QStringLiteral("arrow.down"), colours.color(QPalette::ButtonText)));
    jump_->setStyleSheet(QStringLiteral("QPushButton { padding: 6px 12px; border-radius: 13px; background: %1;"
                                        " border: 1px solid rgba(%2, %3, %4, %5); }")
                             .arg(colours.color(QPalette::Button).name())
                             .arg(border.red())
                             .arg(border.green())
                             .arg(border.blue())
                             .arg(border.alpha()));
    // The speakers' colours and the badge follow the palette.
    rebuildAll();
    limitLineLength();
}

}  // namespace quillmere

/*
 * Shows full-text search hits under the sidebar's search field. setQuery trims and stores the text
 * and restarts a single-shot timer. When the timer fires, or when the observed search service
 * changes while no pause is pending, searchNow asks for up to kLimit hits, hands them to
 * SearchHitListModel and sizes the list to at most five rows. The delegate draws each row from two
 * model roles: a caption detail line and an HTML snippet laid out by a QTextDocument. Clicking or
 * activating a row passes that row's hit to the openHit callback.
 */
#include "ui/sidebar/TranscriptSearchSection.h"

#include "model/DurationText.h"
#include "search/SearchService.h"
#include "ui/widgets/ViewStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

namespace quillmere {
namespace {

constexpr int kPadding = 6;
constexpr int kVisibleRows = 5;

// Joins the snippet parts into HTML, with each part whitespace-collapsed and escaped and each
// matching part wrapped in <b>. simplified() also strips edge spaces, so one space is put back on
// each side where the raw part began or ended with a space or newline. Without that, "foo "
// followed by the match "bar" would render as "foo<b>bar</b>".
QString snippetHtml(const SearchHit& hit) {
    QString html;
    for (const auto& part : hit.snippet) {
        QString text = QString::fromStdString(part.text).simplified().toHtmlEscaped();
        if (part.text.size() > 0 && (part.text.front() == ' ' || part.text.front() == '\n')) text.prepend(u' ');
        if (part.text.size() > 0 && (part.text.back() == ' ' || part.text.back() == '\n')) text.append(u' ');
        html += part.match ? QStringLiteral("<b>%1</b>").arg(text) : text;
    }
    return html;
}

// The caption line is the meeting title. A timed hit adds " · " and its formatted time, plus the
// speaker if known. An untimed hit outside the title field adds the field's name. A title hit
// shows the title alone.
QString detailText(const SearchHit& hit) {
    QString detail = QString::fromStdString(hit.title);
    if (hit.time) {
        detail += QStringLiteral(" · ") + QString::fromStdString(formattedDuration(*hit.time, true));
        if (hit.speaker) detail += QStringLiteral(" ") + QString::fromStdString(*hit.speaker);
    } else if (hit.field != SearchField::title) {
        // The field name is read through data() and size(), so it need not end in a null
        // character.
        detail += QStringLiteral(" · ") +
                  QString::fromUtf8(toString(hit.field).data(), static_cast<qsizetype>(toString(hit.field).size()));
    }
    return detail;
}

}  // namespace

void SearchHitListModel::setHits(std::vector<SearchHit> hits) {
    // A full reset makes attached views drop all rows and query them again, so a selection in the
    // list does not survive a new search.
    beginResetModel();
    hits_ = std::move(hits);
    endResetModel();
}

int SearchHitListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invisible root has children.
    return parent.isValid() ? 0 : static_cast<int>(hits_.size());
}

QVariant SearchHitListModel::data(const QModelIndex& index, int role) const {
    // A row past the end gives an empty QVariant instead of reading outside hits_.
    if (!index.isValid() || index.row() >= static_cast<int>(hits_.size())) return {};
    const SearchHit& hit = hits_[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    // Display and accessible text are the plain form: the detail, a colon, then the snippet marked
    // with empty strings, so matched words carry no markup.
    case Qt::AccessibleTextRole:
        return detailText(hit) + QStringLiteral(": ") +
               QString::fromStdString(markedSnippet(hit.snippet, "", "")).simplified();
    case Qt::ToolTipRole: return QString::fromStdString(hit.file.string());
    case kSnippetRole: return snippetHtml(hit);
    case kDetailRole: return detailText(hit);
    default: return {};
    }
}

// The style first paints the item background (selection, hover) with the text cleared, so it draws
// no text of its own. Then come the elided detail line and, below it, the rich snippet.
void SearchHitDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    item.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : nullptr;
    if (style != nullptr) style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);

    const bool selected = (option.state & QStyle::State_Selected) != 0;
    const QRect area = option.rect.adjusted(kPadding, kPadding / 2, -kPadding, -kPadding / 2);
    const QFont detailFont = textFont(TextStyle::caption);
    const QFontMetrics detailMetrics(detailFont);
    painter->save();
    painter->setFont(detailFont);
    // On a selected row, both lines use the highlighted-text colour so they stay readable on the
    // highlight.
    painter->setPen(selected ? option.palette.color(QPalette::HighlightedText) : secondaryText(option.palette));
    painter->drawText(
        QRect(area.left(), area.top(), area.width(), detailMetrics.height()), Qt::AlignLeft,
        detailMetrics.elidedText(index.data(SearchHitListModel::kDetailRole).toString(), Qt::ElideRight, area.width()));

    // The document wraps the bold HTML at the row's inner width. A zero margin keeps it aligned
    // with the detail line above.
    QTextDocument snippet;
    snippet.setDefaultFont(textFont(TextStyle::subheadline));
    snippet.setDocumentMargin(0);
    snippet.setHtml(index.data(SearchHitListModel::kSnippetRole).toString());
    snippet.setTextWidth(area.width());
    // The snippet starts 2 pixels below the detail line, the same 2 that sizeHint adds.
    const int top = area.top() + detailMetrics.height() + 2;
    // The painter is moved to the snippet's origin and clipped to the row's remaining height, so
    // text wrapped beyond the row is cut off instead of spilling into the next one.
    painter->translate(area.left(), top);
    const QRect clip(0, 0, area.width(), area.bottom() - top);
    painter->setClipRect(clip);
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = clip;
    // The document layout takes its text colour from the paint context's palette, not from the
    // painter's pen.
    context.palette.setColor(QPalette::Text, selected ? option.palette.color(QPalette::HighlightedText)
                                                      : option.palette.color(QPalette::Text));
    snippet.documentLayout()->draw(painter, context);
    // Undoes the font, pen, translation and clip before the next row is painted.
    painter->restore();
}

// Ignores the option and the index, so every row has one height, which fits setUniformItemSizes on
// the list. For example, a 13-pixel caption and 16-pixel line spacing give 13 + 2 + 32 + 6 = 53.
QSize SearchHitDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // The detail line and two lines of snippet.
    const int height = QFontMetrics(textFont(TextStyle::caption)).height() + 2 +
                       2 * QFontMetrics(textFont(TextStyle::subheadline)).lineSpacing() + kPadding;
    return {100, height};
}

// Lays out the header, message and list in a column, then wires the timer, the list and the index
// subscription. The section starts hidden until a search has run.
TranscriptSearchSection::TranscriptSearchSection(Services services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
    setAccessibleName(QStringLiteral("In transcripts and notes"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(2);
    header_ = styledLabel(QStringLiteral("In transcripts and notes"), TextStyle::caption, this);
    header_->setContentsMargins(kPadding, 0, kPadding, 0);
    setTextRole(header_, TextRole::secondary);
    message_ = new QLabel(this);
    message_->setContentsMargins(kPadding, 0, kPadding, 0);
    message_->setWordWrap(true);
    setTextRole(message_, TextRole::tertiary);
    model_ = new SearchHitListModel(this);
    list_ = new QListView(this);
    list_->setAccessibleName(QStringLiteral("Matches in transcripts and notes"));
    list_->setModel(model_);
    list_->setItemDelegate(new SearchHitDelegate(list_));
    list_->setFrameShape(QFrame::NoFrame);
    // The delegate's sizeHint is the same for every row, so the view can measure one row instead
    // of each hit.
    list_->setUniformItemSizes(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(header_);
    layout->addWidget(message_);
    layout->addWidget(list_);

    // Each setQuery restarts this single-shot timer, so the search runs once, kTypingPauseMs after
    // the last keystroke.
    typingPause_ = new QTimer(this);
    typingPause_->setSingleShot(true);
    typingPause_->setInterval(kTypingPauseMs);
    connect(typingPause_, &QTimer::timeout, this, [this] { searchNow(); });
    connect(list_, &QListView::activated, this, [this](const QModelIndex& index) { open(index); });
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) { open(index); });
    // When the index changes, a query already entered is searched again at once. While the timer
    // is pending, its timeout will search anyway.
    indexSubscription_ = services_.search.observe([this](const bool&) {
        if (!query_.empty() && !typingPause_->isActive()) searchNow();
    });
    hide();
}

void TranscriptSearchSection::setQuery(const QString& text) {
    // Only leading and trailing whitespace is dropped, so a query of spaces alone counts as empty.
    query_ = text.trimmed().toStdString();
    // Empty text cancels a pending search and clears and hides the section at once, without
    // waiting for the pause.
    if (query_.empty()) {
        typingPause_->stop();
        model_->setHits({});
        hide();
        return;
    }
    // start() on a running timer restarts it from the full interval.
    typingPause_->start();
}

void TranscriptSearchSection::searchNow() {
    // Stopping the timer keeps a direct call (Enter) from being followed by the same search on
    // timeout.
    typingPause_->stop();
    if (query_.empty()) return;
    auto hits = services_.search.search(query_, kLimit);
    // A failed search empties the list and shows the error's message in its place.
    if (!hits) {
        model_->setHits({});
        message_->setText(QString::fromStdString(hits.error().message));
    } else {
        model_->setHits(std::move(*hits));
        message_->setText(model_->hits().empty() ? QStringLiteral("No matches in transcripts or notes.") : QString());
    }
    // An empty message (hits were found) hides the label.
    message_->setVisible(!message_->text().isEmpty());
    list_->setVisible(!model_->hits().empty());
    // The list shows at most kVisibleRows rows and scrolls beyond that. For example, 12 hits with
    // 53-pixel rows give 5 × 53 = 265 plus twice the frame width. sizeHintForRow returns a
    // negative value with no rows, which is mapped to 0 here.
    const int rows = std::min(kVisibleRows, static_cast<int>(model_->hits().size()));
    const int rowHeight = list_->sizeHintForRow(0) > 0 ? list_->sizeHintForRow(0) : 0;
    list_->setFixedHeight(rows * rowHeight + 2 * list_->frameWidth());
    // Shown only here, so the section appears once a search has run, not on the first keystroke.
    show();
}

void TranscriptSearchSection::open(const QModelIndex& index) {
    // Invalid indexes are ignored, and so is a missing openHit callback.
    if (!index.isValid() || !services_.openHit) return;
    services_.openHit(model_->hits().at(static_cast<size_t>(index.row())));
}

}  // namespace quillmere

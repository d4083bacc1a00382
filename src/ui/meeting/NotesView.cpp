/*
 * Keeps a text editor and the application state's meeting notes in step both ways. Typing writes
 * the whole plain text to the state, and each notes change from the state is shown in the editor
 * and decides which of the header, the Take notes button and the editor are visible.
 * updatingEditor_ marks the edits the view makes itself, so they are not written back to the
 * state. The expanded flag changes through setExpanded or the two clicks, and only the clicks tell
 * onExpandedChanged.
 */
#include "ui/meeting/NotesView.h"

#include "app/AppState.h"
#include "ui/widgets/SectionHeader.h"
#include "ui/widgets/SymbolIcons.h"
#include "ui/widgets/ViewStyle.h"

#include <QEvent>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace quillmere {

NotesView::NotesView(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
    setAccessibleName(QStringLiteral("Notes"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 4, 12, 4);
    layout->setSpacing(2);
    header_ = new SectionHeader(QStringLiteral("note.text"), QStringLiteral("Notes"), TextStyle::headline, this);
    takeNotes_ = new QPushButton(QStringLiteral("Take notes"), this);
    takeNotes_->setAccessibleName(QStringLiteral("Take notes"));
    takeNotes_->setCursor(Qt::PointingHandCursor);
    editor_ = new QTextEdit(this);
    editor_->setAcceptRichText(false);
    editor_->setFont(textFont(TextStyle::body, true));
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->viewport()->setAutoFillBackground(false);
    editor_->document()->setDocumentMargin(8);
    editor_->setPlaceholderText(QStringLiteral("Type notes here..."));
    editor_->setAccessibleName(QStringLiteral("Meeting notes"));
    editor_->setTabChangesFocus(true);
    layout->addWidget(header_);
    layout->addWidget(takeNotes_, 0, Qt::AlignLeft);
    layout->addWidget(editor_, 1);

    // A header click toggles, and the container hears the new value after the view has already
    // refreshed.
    connect(header_, &SectionHeader::clicked, this, [this] {
        setExpanded(!expanded_);
        if (onExpandedChanged) onExpandedChanged(expanded_);
    });
    // Take notes always expands and puts the focus in the editor, so typing can start at once.
    connect(takeNotes_, &QPushButton::clicked, this, [this] {
        setExpanded(true);
        if (onExpandedChanged) onExpandedChanged(true);
        editor_->setFocus(Qt::OtherFocusReason);
    });
    connect(editor_, &QTextEdit::textChanged, this, [this] {
        // Without this, text put in by showNotes would go back to the state and be observed again.
        if (updatingEditor_) return;
        state_.setMeetingNotes(editor_->toPlainText().toStdString());
    });
    subscription_ = state_.observe([this](const AppState::Property& property) {
        if (property == AppState::Property::meetingNotes) {
            showNotes();
            refresh();
        }
    });
    styleTakeNotes();
    showNotes();
    refresh();
}

void NotesView::setExpanded(bool expanded) {
    if (expanded_ == expanded) return;
    expanded_ = expanded;
    refresh();
}

// Collapsed, only one of the two shows: the Take notes button when there are no notes, the header
// otherwise; the layout's top and bottom margins are added to it.
int NotesView::collapsedHeight() const {
    const QMargins margins = layout()->contentsMargins();
    const int content = state_.meetingNotes().empty() ? takeNotes_->sizeHint().height() : header_->sizeHint().height();
    return content + margins.top() + margins.bottom();
}

void NotesView::refresh() {
    const bool empty = state_.meetingNotes().empty();
    // Collapsed with no notes, the Take notes button stands in for the header.
    header_->setVisible(expanded_ || !empty);
    header_->setChevron(expanded_ ? QStringLiteral("chevron.down") : QStringLiteral("chevron.up"));
    // The line count is the number of line feeds plus one.
    const auto lines = std::count(state_.meetingNotes().begin(), state_.meetingNotes().end(), '\n') + 1;
    // The count shows only while collapsed over notes: "a\nb" gives 2, and a trailing line feed
    // counts as one more line.
    header_->setLineCount(!expanded_ && !empty ? std::optional<qsizetype>(lines) : std::nullopt);
    takeNotes_->setVisible(!expanded_ && empty);
    editor_->setVisible(expanded_);
}

// Text from elsewhere (a resumed meeting, the HTTP API's notes) reaches the
// editor without moving the user's cursor when it only adds to the end.
void NotesView::showNotes() {
    const QString notes = QString::fromStdString(state_.meetingNotes());
    const QString shown = editor_->toPlainText();
    if (notes == shown) return;
    updatingEditor_ = true;
    // An empty editor goes to the other branch, where setPlainText fills it and the cursor stays
    // at 0.
    if (notes.startsWith(shown) && !shown.isEmpty()) {
        QTextCursor end(editor_->document());
        end.movePosition(QTextCursor::End);
        end.insertText(notes.mid(shown.size()));
    } else {
        // The text is replaced whole and the cursor goes back to its old offset, cut to the new
        // length: at 40 in a text now 25 long, it lands at 25.
        const int position = editor_->textCursor().position();
        editor_->setPlainText(notes);
        QTextCursor cursor = editor_->textCursor();
        cursor.setPosition(std::min(position, static_cast<int>(notes.size())));
        editor_->setTextCursor(cursor);
    }
    updatingEditor_ = false;
}

void NotesView::styleTakeNotes() {
    const QColor accent = palette().color(QPalette::Highlight);
    QColor fill = accent;
    fill.setAlphaF(0.10f);
    // The accent colour itself as text: on a dark palette a lighter shade
    // reads better; either made to read on the tinted fill it sits on.
    const QColor under = blendedOver(accent, palette().color(QPalette::Window), fill.alphaF());
    // The colour under the text is the accent at the fill's alpha over the window, worked out here
    // so readableOn judges the text against what it is really drawn on.
    const QColor text = readableOn(isDarkPalette(palette()) ? accent.lighter(140) : accent.darker(115), under, 4.7);
    takeNotes_->setIcon(symbolIcon(QStringLiteral("pencil.line"), text));
    takeNotes_->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: rgba(%2, %3, %4, %5);"
                                             " border: none; border-radius: 6px; padding: 7px 14px; }")
                                  .arg(text.name())
                                  .arg(fill.red())
                                  .arg(fill.green())
                                  .arg(fill.blue())
                                  .arg(fill.alpha()));
}

void NotesView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The button's colours are written into its style sheet rather than taken from the palette, so
    // a palette change has to style it again.
    if (event->type() == QEvent::PaletteChange) styleTakeNotes();
}

}  // namespace quillmere

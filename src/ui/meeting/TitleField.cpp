/*
 * Switches a title between a word-wrapping label and a one-line editor in a stacked layout. The
 * label's event filter starts an edit on a mouse press or on Return, Enter or F2. The editor's
 * filter cancels on Escape, and its editingFinished signal commits. The editing_ flag lets
 * finishEditing act once per edit.
 */
#include "ui/meeting/TitleField.h"

#include "ui/widgets/ViewStyle.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStackedLayout>

namespace quillmere {

TitleField::TitleField(QWidget* parent) : QWidget(parent) {
    const QFont font = withWeight(textFont(TextStyle::title2), QFont::DemiBold);
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    label_ = new QLabel(this);
    label_->setFont(font);
    label_->setWordWrap(true);
    label_->setFocusPolicy(Qt::StrongFocus);
    label_->setCursor(Qt::IBeamCursor);
    label_->setToolTip(QStringLiteral("Click to rename"));
    label_->setAccessibleDescription(QStringLiteral("Meeting title; press Return to rename"));
    label_->installEventFilter(this);
    editor_ = new QLineEdit(this);
    editor_->setFont(font);
    editor_->setFrame(false);
    editor_->setPlaceholderText(QStringLiteral("Meeting title"));
    editor_->setAccessibleName(QStringLiteral("Meeting title"));
    editor_->installEventFilter(this);
    // Transparent, so the field sits where the title was.
    editor_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    stack_->addWidget(label_);
    stack_->addWidget(editor_);
    // Return, and the focus leaving the field.
    connect(editor_, &QLineEdit::editingFinished, this, [this] { finishEditing(true); });
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TitleField::setTitle(const QString& title) {
    title_ = title;
    label_->setText(title);
    label_->setAccessibleName(title.isEmpty() ? QStringLiteral("Meeting title") : title);
}

void TitleField::startEditing() {
    if (editing_) return;
    editing_ = true;
    editor_->setText(title_);
    // A title on two lines keeps its height while its one-line editor shows:
    // nothing below it jumps.
    setMinimumHeight(height());
    stack_->setCurrentWidget(editor_);
    editor_->setFocus(Qt::MouseFocusReason);
    // Everything is selected, so typing replaces the whole title.
    editor_->selectAll();
}

void TitleField::finishEditing(bool commit) {
    if (!editing_) return;
    editing_ = false;
    const QString text = editor_->text().trimmed();
    // Focus is read before the switch, because hiding the editor moves it; only a field that had
    // it hands it to the label, so Return can rename again.
    const bool hadFocus = editor_->hasFocus();
    stack_->setCurrentWidget(label_);
    // Drops the height held during the edit, so the label can take the height of a new title.
    setMinimumHeight(0);
    if (hadFocus) label_->setFocus(Qt::OtherFocusReason);
    // The trimmed text is passed on even when empty or unchanged, after the view is already back
    // on the label.
    if (commit && onCommit) onCommit(text);
}

bool TitleField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == label_) {
        if (event->type() == QEvent::MouseButtonPress) {
            startEditing();
            // The press is consumed, so the label never sees it.
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_F2) {
                startEditing();
                return true;
            }
        }
    } else if (watched == editor_ && event->type() == QEvent::KeyPress &&
               static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        finishEditing(false);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace quillmere

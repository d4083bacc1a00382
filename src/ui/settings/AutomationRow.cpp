/*
 * Builds one list row for an automation and passes every user action on it to the three callbacks
 * in Actions; a callback left empty is skipped. The switch, the Edit and Delete buttons, a left
 * click on the frame and the context menu all end in onToggle, onEdit or onDelete, and the row
 * never changes the automation itself. The command label shows only the command's first line, kept
 * in fullCommand_ and cut to fit on each resize, while the tool tip carries every line. enabled_
 * is read once from the automation and sets the menu's Enable or Disable wording.
 */
#include "ui/settings/AutomationRow.h"

#include "ui/widgets/Buttons.h"
#include "ui/widgets/FormParts.h"
#include "ui/widgets/ViewStyle.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillmere {

AutomationRow::AutomationRow(const Automation& automation, Actions actions, QWidget* parent)
    : QFrame(parent), enabled_(automation.isEnabled), actions_(std::move(actions)) {
    setFrameShape(QFrame::StyledPanel);
    setCursor(Qt::PointingHandCursor);
    // An empty name shows as Untitled here and in every accessible name below, so screen readers
    // hear the same label that is shown.
    const QString name = automation.name.empty() ? QStringLiteral("Untitled") : QString::fromStdString(automation.name);
    setAccessibleName(name);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(10);
    switch_ = new QCheckBox(this);
    switch_->setChecked(automation.isEnabled);
    switch_->setAccessibleName(QStringLiteral("Enabled: ") + name);
    connect(switch_, &QCheckBox::toggled, this, [this] {
        // onToggle takes no argument, so the new checked state is not passed on; the receiver
        // decides the stored value.
        if (actions_.onToggle) actions_.onToggle();
    });
    layout->addWidget(switch_);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    name_ = new QLabel(name, this);
    if (!automation.isEnabled) setTextRole(name_, TextRole::tertiary);
    texts->addWidget(name_);
    // section with 0, 0 keeps the text before the first newline: for "make build\nnotify" the
    // label gets "make build", and a command with no newline is kept whole.
    const QString command = QString::fromStdString(automation.command).section(QLatin1Char('\n'), 0, 0);
    fullCommand_ = command;
    command_ = secondaryLabel(command, this, 0.85);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The fixed-width font takes the point size the label already has, so the monospace text keeps
    // that size.
    mono.setPointSizeF(command_->font().pointSizeF());
    command_->setFont(mono);
    command_->setToolTip(QString::fromStdString(automation.command));
    command_->setMinimumWidth(0);
    // An Ignored width policy with a zero minimum lets the layout give the label less room than
    // its text needs, which is what lets elideCommand shorten it.
    command_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(command_);
    layout->addLayout(texts, 1);
    edit_ = new QPushButton(QStringLiteral("Edit…"), this);
    edit_->setAccessibleName(QStringLiteral("Edit ") + name);
    // With autoDefault off, the Edit button does not become the default button of an enclosing
    // dialog when it has focus.
    edit_->setAutoDefault(false);
    connect(edit_, &QPushButton::clicked, this, [this] {
        if (actions_.onEdit) actions_.onEdit();
    });
    layout->addWidget(edit_);
    delete_ = pushButton(QStringLiteral("Delete"), ButtonKind::destructive, this);
    delete_->setAccessibleName(QStringLiteral("Delete ") + name);
    connect(delete_, &QPushButton::clicked, this, [this] {
        if (actions_.onDelete) actions_.onDelete();
    });
    layout->addWidget(delete_);
}

void AutomationRow::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // The room for the command depends on the row's width, so the text is shortened again on every
    // resize.
    elideCommand();
}

void AutomationRow::elideCommand() {
    // A long command ends in an ellipsis; the tool tip has it whole.
    const int room = command_->contentsRect().width();
    // Before layout the width can be 0, and the full text is set rather than an ellipsis alone;
    // with room for only part of a longer command, elidedText keeps the leading characters that
    // fit.
    command_->setText(room > 0 ? command_->fontMetrics().elidedText(fullCommand_, Qt::ElideRight, room) : fullCommand_);
}

QMenu* AutomationRow::makeContextMenu() {
    // The menu is parented to the row, so it cannot outlive it; each call makes a new menu.
    auto* menu = new QMenu(this);
    menu->addAction(QStringLiteral("Edit..."), this, [this] {
        if (actions_.onEdit) actions_.onEdit();
    });
    // The wording follows enabled_ as read at construction; the action itself only calls onToggle.
    menu->addAction(enabled_ ? QStringLiteral("Disable") : QStringLiteral("Enable"), this, [this] {
        if (actions_.onToggle) actions_.onToggle();
    });
    menu->addSeparator();
    QAction* remove = menu->addAction(QStringLiteral("Delete"), this, [this] {
        if (actions_.onDelete) actions_.onDelete();
    });
    // Not bold: bold marks a menu's default item, and deleting is never that.
    remove->setIcon(QIcon::fromTheme(QStringLiteral("edit-delete")));
    return menu;
}

void AutomationRow::mouseReleaseEvent(QMouseEvent* event) {
    // Only the left button opens the editor; the event still goes on to QFrame afterwards.
    if (event->button() == Qt::LeftButton && actions_.onEdit) actions_.onEdit();
    QFrame::mouseReleaseEvent(event);
}

void AutomationRow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = makeContextMenu();
    // A new menu is made for each right click, so WA_DeleteOnClose frees it when it closes; popup
    // returns at once instead of blocking.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

}  // namespace quillmere

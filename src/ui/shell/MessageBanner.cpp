/*
 * Shows at most one of the application state's messages in a strip: an error first, else the
 * warnings, else an offer to undo the meeting last moved to the Trash. The constructor builds the
 * widgets, wires the two buttons to the state and subscribes to the three properties that decide
 * the message, so each change to them re-runs refresh. refresh records in showing_ which message
 * is up. The close button reads showing_ to clear exactly that message, and the state's change
 * notification then brings up the next one or hides the strip.
 */
#include "ui/shell/MessageBanner.h"

#include "app/AppState.h"
#include "ui/widgets/SymbolIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace quillmere {

MessageBanner::MessageBanner(AppState& state, QWidget* parent) : QFrame(parent), state_(state) {
    setObjectName(QStringLiteral("messageBanner"));
    setAccessibleName(QStringLiteral("Message"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 6, 6, 6);
    icon_ = new QLabel(this);
    text_ = new QLabel(this);
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    undo_ = new QPushButton(QStringLiteral("Undo"), this);
    undo_->setAccessibleName(QStringLiteral("Undo"));
    undo_->setToolTip(QStringLiteral("Put the meeting back from the Trash"));
    close_ = new QToolButton(this);
    close_->setIcon(symbolIcon(QStringLiteral("xmark"), QColor(0x30, 0x30, 0x30)));
    close_->setAutoRaise(true);
    close_->setFocusPolicy(Qt::TabFocus);
    close_->setAccessibleName(QStringLiteral("Dismiss message"));
    close_->setToolTip(QStringLiteral("Dismiss"));
    layout->addWidget(icon_);
    // Stretch 1 gives the wrapping text all the spare width, so the buttons keep their size on the
    // right.
    layout->addWidget(text_, 1);
    layout->addWidget(undo_, 0, Qt::AlignVCenter);
    layout->addWidget(close_, 0, Qt::AlignTop);
    connect(undo_, &QPushButton::clicked, this, [this] { state_.undoMoveToTrash(); });
    connect(close_, &QToolButton::clicked, this, [this] {
        // Clearing the shown message changes the state, whose notification calls refresh; with
        // both an error and warnings set, dismissing the error reveals the warnings.
        switch (showing_) {
        case Showing::error: state_.setErrorMessage(std::nullopt); break;
        case Showing::warnings: state_.clearWarnings(); break;
        case Showing::trashUndo: state_.dismissTrashUndo(); break;
        case Showing::nothing: break;
        }
    });
    subscription_ = state_.observe([this](const AppState::Property& property) {
        if (property == AppState::Property::errorMessage || property == AppState::Property::warnings ||
            property == AppState::Property::undoableTrash) {
            refresh();
        }
    });
    // Shows whatever message the state already holds when the banner is built.
    refresh();
}

void MessageBanner::refresh() {
    const auto& error = state_.errorMessage();
    std::string message;
    if (error) {
        showing_ = Showing::error;
        message = *error;
    } else if (!state_.warnings().empty()) {
        showing_ = Showing::warnings;
        // One warning a line.
        for (const std::string& warning : state_.warnings()) message += (message.empty() ? "" : "\n") + warning;
    } else if (const auto& trashed = state_.undoableTrash()) {
        showing_ = Showing::trashUndo;
        message = "“" + trashed->title + "” was moved to the Trash.";
    } else {
        showing_ = Showing::nothing;
    }
    // An error held as an empty string hides the strip even though showing_ is error.
    setVisible(!message.empty());
    // The Undo button belongs only to the trash message.
    undo_->setVisible(showing_ == Showing::trashUndo);
    if (message.empty()) return;
    text_->setText(QString::fromStdString(message));
    text_->setAccessibleName(text_->text());
    // Dark text on a light tint reads on light and dark themes alike.
    const bool isError = showing_ == Showing::error;
    // The trash notice is informational, so it gets a blue tint and an info icon instead of the
    // triangle.
    if (showing_ == Showing::trashUndo) {
        setStyleSheet(
            QStringLiteral("#messageBanner { background: #e7f0fb; border-bottom: 1px solid #a9c4e6; }"
                           " QLabel { color: #15304f; }"));
        icon_->setPixmap(symbolIcon(QStringLiteral("info.circle"), QColor(0x1f, 0x4f, 0x86)).pixmap(18, 18));
        return;
    }
    setStyleSheet(isError ? QStringLiteral("#messageBanner { background: #f8d7da; border-bottom: 1px solid #e0a0a6; }"
                                           " QLabel { color: #58151c; }")
                          : QStringLiteral("#messageBanner { background: #fff3cd; border-bottom: 1px solid #e6d28f; }"
                                           " QLabel { color: #4d3800; }"));
    icon_->setPixmap(symbolIcon(QStringLiteral("exclamationmark.triangle"),
                                isError ? QColor(0x9a, 0x1c, 0x28) : QColor(0x8a, 0x60, 0x00))
                         .pixmap(18, 18));
}

}  // namespace quillmere

#include "ui/shell/MessageBanner.h"

#include "app/AppState.h"
#include "ui/widgets/SymbolIcons.h"

#include <QHBoxLayout>
#include <QLabel>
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
    close_ = new QToolButton(this);
    close_->setIcon(symbolIcon(QStringLiteral("xmark"), QColor(0x30, 0x30, 0x30)));
    close_->setAutoRaise(true);
    close_->setFocusPolicy(Qt::TabFocus);
    close_->setAccessibleName(QStringLiteral("Dismiss message"));
    close_->setToolTip(QStringLiteral("Dismiss"));
    layout->addWidget(icon_);
    layout->addWidget(text_, 1);
    layout->addWidget(close_, 0, Qt::AlignTop);
    connect(close_, &QToolButton::clicked, this, [this] {
        if (showingError_) {
            state_.setErrorMessage(std::nullopt);
        } else {
            state_.clearWarnings();
        }
    });
    subscription_ = state_.observe([this](const AppState::Property& property) {
        if (property == AppState::Property::errorMessage || property == AppState::Property::warnings) refresh();
    });
    refresh();
}

void MessageBanner::refresh() {
    const auto& error = state_.errorMessage();
    showingError_ = error.has_value();
    std::string message;
    if (error) {
        message = *error;
    } else {
        // One warning a line.
        for (const std::string& warning : state_.warnings()) message += (message.empty() ? "" : "\n") + warning;
    }
    setVisible(!message.empty());
    if (message.empty()) return;
    text_->setText(QString::fromStdString(message));
    text_->setAccessibleName(text_->text());
    // Dark text on a light tint reads on light and dark themes alike.
    setStyleSheet(showingError_
                      ? QStringLiteral("#messageBanner { background: #f8d7da; border-bottom: 1px solid #e0a0a6; }"
                                       " QLabel { color: #58151c; }")
                      : QStringLiteral("#messageBanner { background: #fff3cd; border-bottom: 1px solid #e6d28f; }"
                                       " QLabel { color: #4d3800; }"));
    icon_->setPixmap(symbolIcon(QStringLiteral("exclamationmark.triangle"),
                                showingError_ ? QColor(0x9a, 0x1c, 0x28) : QColor(0x8a, 0x60, 0x00))
                         .pixmap(18, 18));
}

}  // namespace quillmere

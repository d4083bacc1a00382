#pragma once

// A strip above the detail area that shows the application's error message
// (red) or, when there is none, its warning message (yellow). Closing it
// clears the message it shows.

#include "platform/Subscription.h"

#include <QFrame>

class QLabel;
class QToolButton;

namespace quillmere {

class AppState;

class MessageBanner final : public QFrame {
public:
    explicit MessageBanner(AppState& state, QWidget* parent = nullptr);

    QLabel* textLabel() const { return text_; }
    QToolButton* closeButton() const { return close_; }
    void refresh();

private:
    AppState& state_;
    QLabel* icon_;
    QLabel* text_;
    QToolButton* close_;
    bool showingError_ = false;
    Subscription subscription_;
};

}  // namespace quillmere

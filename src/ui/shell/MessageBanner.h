#pragma once

// A strip above the detail area that shows the application's error message
// (red) or, when there is none, its warning message (yellow), or, when there
// is neither, the meeting just moved to the trash with an Undo button. Closing
// it clears the message it shows.

#include "platform/Subscription.h"

#include <QFrame>

class QLabel;
class QPushButton;
class QToolButton;

namespace quillmere {

class AppState;

class MessageBanner final : public QFrame {
public:
    explicit MessageBanner(AppState& state, QWidget* parent = nullptr);

    QLabel* textLabel() const { return text_; }
    QToolButton* closeButton() const { return close_; }
    QPushButton* undoButton() const { return undo_; }
    void refresh();

private:
    AppState& state_;
    QLabel* icon_;
    QLabel* text_;
    QPushButton* undo_;
    QToolButton* close_;
    enum class Showing { nothing, error, warnings, trashUndo };
    Showing showing_ = Showing::nothing;
    Subscription subscription_;
};

}  // namespace quillmere

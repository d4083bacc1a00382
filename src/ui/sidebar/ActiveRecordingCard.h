#pragma once

// The sidebar row of the running recording: a pulsing red dot, the state in
// words, the meeting's title and the elapsed time.

#include "platform/Subscription.h"

#include <QWidget>

class QLabel;
class QVariantAnimation;

namespace quillmere {

class AppState;

class ActiveRecordingCard final : public QWidget {
public:
    explicit ActiveRecordingCard(AppState& state, QWidget* parent = nullptr);

    QLabel* statusLabel() const { return status_; }
    bool isPulsing() const;

private:
    void refresh();

    AppState& state_;
    QWidget* dot_;
    QLabel* status_;
    QLabel* title_;
    QLabel* elapsed_;
    QVariantAnimation* pulse_;
    Subscription subscription_;
};

}  // namespace quillmere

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
    QLabel* titleLabel() const { return title_; }
    bool isPulsing() const;
    // On the list's selection the words take the selection's text colour.
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void applyColours();
    void elideTitle();

    AppState& state_;
    QWidget* dot_;
    QLabel* status_;
    QLabel* title_;
    QLabel* elapsed_;
    QVariantAnimation* pulse_;
    QString fullTitle_;
    bool selected_ = false;
    Subscription subscription_;
};

}  // namespace quillmere

#pragma once

// A coloured dot and a word: green while something is active, red otherwise.

#include <QWidget>

class QLabel;

namespace quillmere {

class StatusBadge final : public QWidget {
public:
    explicit StatusBadge(QWidget* parent = nullptr);
    void set(const QString& text, bool isActive);
    QString text() const;
    bool isActive() const { return active_; }

private:
    QLabel* dot_;
    QLabel* text_;
    bool active_ = false;
};

}  // namespace quillmere

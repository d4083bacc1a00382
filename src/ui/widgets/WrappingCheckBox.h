#pragma once

// A check box whose text wraps to the width it is given, so that a long
// sentence never forces a horizontal scroll bar. Clicking the text toggles
// the box, as with a plain check box; the box carries the text as its
// accessible name.

#include <QWidget>

class QCheckBox;
class QLabel;

namespace quillmere {

class WrappingCheckBox final : public QWidget {
public:
    explicit WrappingCheckBox(const QString& text, QWidget* parent = nullptr);

    QCheckBox* box() const { return box_; }
    QLabel* label() const { return label_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCheckBox* box_;
    QLabel* label_;
};

}  // namespace quillmere

#pragma once

#include <QWidget>

#include <functional>

namespace quillmere {

// The strip between transcript and notes: a centred grip; dragging it reports
// how far the pointer moved (down is positive) from where the drag began.
class DragHandle final : public QWidget {
public:
    static constexpr int kHeight = 8;
    explicit DragHandle(QWidget* parent = nullptr);
    std::function<void(double translation)> onDragChanged;
    std::function<void()> onDragEnded;
    QSize sizeHint() const override { return {36, kHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::optional<double> pressedAt_;
    bool dragging_ = false;
};

}  // namespace quillmere

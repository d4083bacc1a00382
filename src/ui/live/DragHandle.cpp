#include "ui/live/DragHandle.h"

#include "ui/widgets/ViewStyle.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace quillmere {

DragHandle::DragHandle(QWidget* parent) : QWidget(parent) {
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The vertical-resize pointer while over the handle; Qt sets it on entering
    // and restores the previous one on leaving, and when the panel goes away.
    setCursor(Qt::SizeVerCursor);
    setAccessibleName(QStringLiteral("Resize notes"));
    setToolTip(QStringLiteral("Drag to resize the notes"));
}

void DragHandle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF grip((width() - 36) / 2.0, (height() - 3) / 2.0, 36, 3);
    QPainterPath path;
    path.addRoundedRect(grip, 1.5, 1.5);
    painter.fillPath(path, primaryAt(palette(), 0.15));
}

void DragHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressedAt_ = event->globalPosition().y();
    dragging_ = false;
}

void DragHandle::mouseMoveEvent(QMouseEvent* event) {
    if (!pressedAt_) return;
    const double translation = event->globalPosition().y() - *pressedAt_;
    // A drag begins once the pointer moved at least a point.
    if (!dragging_ && std::abs(translation) < 1.0) return;
    dragging_ = true;
    if (onDragChanged) onDragChanged(translation);
}

void DragHandle::mouseReleaseEvent(QMouseEvent*) {
    if (dragging_ && onDragEnded) onDragEnded();
    pressedAt_.reset();
    dragging_ = false;
}

}  // namespace quillmere

/*
 * Spinner widget. A QVariantAnimation counts from 0 to 360 every 900 ms, looping until stopped,
 * and each step stores the angle and repaints. paintEvent draws a faint full circle and a
 * 100-degree arc that starts at the current angle. The animation starts on show and stops on hide.
 */
#include "ui/widgets/BusyIndicator.h"

#include "ui/widgets/ViewStyle.h"

#include <QPainter>
#include <QVariantAnimation>

namespace quillmere {

BusyIndicator::BusyIndicator(int diameter, QWidget* parent) : QWidget(parent), diameter_(diameter) {
    setFixedSize(diameter, diameter);
    setAccessibleName(QStringLiteral("Working"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    turn_ = new QVariantAnimation(this);
    turn_->setStartValue(0);
    turn_->setEndValue(360);
    turn_->setDuration(900);
    // A loop count of -1 repeats until stop() is called.
    turn_->setLoopCount(-1);
    connect(turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        angle_ = value.toInt();
        update();
    });
}

bool BusyIndicator::isSpinning() const { return turn_->state() == QAbstractAnimation::Running; }

QSize BusyIndicator::sizeHint() const { return {diameter_, diameter_}; }

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is a tenth of the diameter, but at least 2: a diameter of 30 gives 3, and 16 gives
    // 2. The circle is inset by the pen width so the stroke stays inside the widget.
    const double pen = std::max(2.0, diameter_ / 10.0);
    const QRectF circle = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    painter.setPen(QPen(primaryAt(palette(), 0.12), pen));
    painter.drawEllipse(circle);
    painter.setPen(QPen(secondaryText(palette()), pen, Qt::SolidLine, Qt::RoundCap));
    // Qt counts sixteenths of a degree, anticlockwise.
    painter.drawArc(circle, (90 - angle_) * 16, -100 * 16);
}

void BusyIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // When animationDuration(this, 1) gives zero, the arc stays still at its last angle.
    if (animationDuration(this, 1) > 0) turn_->start();
}

void BusyIndicator::hideEvent(QHideEvent* event) {
    turn_->stop();
    QWidget::hideEvent(event);
}

}  // namespace quillmere

/*
 * Paints a rounded panel behind a frame's children from one base colour, the tint resolved against
 * the palette or the window text colour, used at two opacities: once as the fill and once as a
 * one-pixel border.
 */
#include "ui/widgets/RoundedPanel.h"

#include <QPainter>
#include <QPainterPath>

namespace quillmere {

RoundedPanel::RoundedPanel(QWidget* parent, double fillAlpha, double borderAlpha, std::optional<Tint> tint)
    : QFrame(parent), fill_(fillAlpha), border_(borderAlpha), tint_(tint) {}

void RoundedPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = tint_ ? tintColour(*tint_, palette()) : palette().color(QPalette::WindowText);
    QColor border = fill;
    fill.setAlphaF(static_cast<float>(fill_));
    border.setAlphaF(static_cast<float>(border_));
    QPainterPath path;
    // The half-pixel inset keeps the one-pixel stroke inside the widget instead of clipping at its
    // edges.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.fillPath(path, fill);
    painter.setPen(QPen(border, 1));
    painter.drawPath(path);
}

}  // namespace quillmere

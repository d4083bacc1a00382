/*
 * Shows a state as an 8-pixel dot beside text in the secondary colour. Each call to set replaces
 * the text, the accessible name and the stored flag, and paints the dot anew.
 */
#include "ui/widgets/StatusBadge.h"

#include "ui/widgets/FormParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

namespace quillmere {

StatusBadge::StatusBadge(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    dot_ = new QLabel(this);
    text_ = secondaryLabel(QString(), this);
    layout->addWidget(dot_);
    layout->addWidget(text_);
}

void StatusBadge::set(const QString& text, bool isActive) {
    active_ = isActive;
    text_->setText(text);
    setAccessibleName(text);
    QPixmap dot(8, 8);
    // A transparent fill leaves only the antialiased circle visible, not the square around it.
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isActive ? kGrantedGreen : kStoppedRed);
    painter.drawEllipse(0, 0, 8, 8);
    // Painting ends before the pixmap is handed to the label.
    painter.end();
    dot_->setPixmap(dot);
}

QString StatusBadge::text() const { return text_->text(); }

}  // namespace quillmere

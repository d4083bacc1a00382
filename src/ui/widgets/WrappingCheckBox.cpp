/*
 * Builds a check box out of a QCheckBox with no text and a word-wrapping QLabel beside it, in a
 * horizontal layout with no margins. The label holds the text and the box holds the state. An
 * event filter on the label turns a left-button release inside the label into a click on the box.
 */
#include "ui/widgets/WrappingCheckBox.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

namespace quillmere {

WrappingCheckBox::WrappingCheckBox(const QString& text, QWidget* parent)
    : QWidget(parent), box_(new QCheckBox(this)), label_(new QLabel(text, this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    box_->setAccessibleName(text);
    label_->setWordWrap(true);
    label_->setTextFormat(Qt::PlainText);
    label_->setBuddy(box_);
    label_->installEventFilter(this);
    // AlignTop keeps the box level with the first line when the label wraps onto several lines.
    layout->addWidget(box_, 0, Qt::AlignTop);
    layout->addWidget(label_, 1);
}

bool WrappingCheckBox::eventFilter(QObject* watched, QEvent* event) {
    // A release on the label does nothing while the box is disabled; that event goes on to the
    // default filter.
    if (watched == label_ && event->type() == QEvent::MouseButtonRelease && box_->isEnabled()) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && label_->rect().contains(mouse->position().toPoint())) {
            box_->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace quillmere

/*
 * Draws a keyboard focus ring as an overlay widget. One FocusRing, a child of the application
 * found again by its object name, filters the events of every object. A FocusIn caused by Tab,
 * Backtab or a shortcut makes that widget the target, and any other FocusIn clears it. The
 * target's focus-out, move, resize and hide events keep the overlay placed or hidden. The overlay
 * is a mouse-transparent child of the target's window and is replaced when the target lies in
 * another window.
 */
#include "ui/widgets/FocusRing.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPainter>

namespace quillmere {
namespace {

class RingOverlay final : public QWidget {
public:
    explicit RingOverlay(QWidget* window) : QWidget(window) {
        setObjectName(QStringLiteral("focusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }
    // Set by place() before each update.
    QColor colour;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(colour, FocusRing::kWidth));
        painter.setBrush(Qt::NoBrush);
        // The rectangle is inset by half the pen, so the whole stroke lies inside the overlay.
        const double inset = FocusRing::kWidth / 2.0;
        painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 4, 4);
    }
};

}  // namespace

void FocusRing::install() {
    auto* app = QCoreApplication::instance();
    // Does nothing without an application, or when a ring is already installed.
    if (app == nullptr || instance() != nullptr) return;
    auto* ring = new FocusRing(app);
    ring->setObjectName(QStringLiteral("focusRingFilter"));
    app->installEventFilter(ring);
}

FocusRing* FocusRing::instance() {
    auto* app = QCoreApplication::instance();
    // Made by install() alone, under this name.
    QObject* found = app != nullptr
                         ? app->findChild<QObject*>(QStringLiteral("focusRingFilter"), Qt::FindDirectChildrenOnly)
                         : nullptr;
    return static_cast<FocusRing*>(found);
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::FocusIn: {
        auto* widget = qobject_cast<QWidget*>(watched);
        // Top-level windows and the overlay itself never become targets.
        if (widget == nullptr || widget->isWindow() || widget == ring_) break;
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        const bool keyboard =
            reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
        // Focus from a click or any other reason clears the target, which hides the ring.
        follow(keyboard ? widget : nullptr);
        break;
    }
    case QEvent::FocusOut:
        if (watched == target_) follow(nullptr);
        break;
    case QEvent::Move:
    case QEvent::Resize:
        if (watched == target_) place();
        break;
    case QEvent::Hide:
        if (watched == target_) follow(nullptr);
        break;
    default: break;
    }
    return false;
}

void FocusRing::follow(QWidget* widget) {
    target_ = widget;
    if (widget == nullptr) {
        if (ring_ != nullptr) ring_->hide();
        return;
    }
    QWidget* window = widget->window();
    // A new overlay is made when there is none or the target is in another window. QPointer turns
    // ring_ null if the old overlay died with its window, and deleting null does nothing.
    if (ring_ == nullptr || ring_->parentWidget() != window) {
        delete ring_.data();
        ring_ = new RingOverlay(window);
    }
    place();
}

void FocusRing::place() {
    if (ring_ == nullptr) return;
    if (target_ == nullptr || !target_->isVisible()) {
        ring_->hide();
        return;
    }
    static_cast<RingOverlay*>(ring_.data())->colour = target_->palette().color(QPalette::Highlight);
    // The target's position is mapped into its window, the overlay's parent.
    const QPoint origin = target_->mapTo(target_->window(), QPoint(0, 0));
    // The ring extends kWidth + 1 = 3 pixels past each side of the target, so it surrounds the
    // target's edge rather than covering it.
    const int around = kWidth + 1;
    ring_->setGeometry(QRect(origin, target_->size()).adjusted(-around, -around, around, around));
    ring_->show();
    // raise() keeps the overlay above siblings created after it.
    ring_->raise();
    ring_->update();
}

}  // namespace quillmere

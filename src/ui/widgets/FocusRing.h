#pragma once

// A visible focus ring: whichever widget the keyboard moves the focus to
// (Tab, Shift+Tab, a shortcut) gets a ring in the desktop's accent colour
// around it, whatever the style draws itself, so that Tab stops never go
// unseen. Focus that follows a click shows no ring, as desktops do.

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace quillmere {

class FocusRing final : public QObject {
public:
    static constexpr int kWidth = 2;

    // Installs one ring for the whole application (once; later calls do nothing).
    static void install();
    // The application's ring, if installed.
    static FocusRing* instance();

    // The widget the ring surrounds while it shows, and the ring itself.
    QWidget* target() const { return target_; }
    QWidget* ring() const { return ring_; }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
    void follow(QWidget* widget);
    void place();

    QPointer<QWidget> target_;
    // A child of the target's window, drawn above the rest of it.
    QPointer<QWidget> ring_;
};

}  // namespace quillmere

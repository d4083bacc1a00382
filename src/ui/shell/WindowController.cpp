/*
 * Creates the main window on demand, brings it forward, and keeps its geometry between openings in
 * an INI file. showMainWindow builds the window from the services factory, sets its closed
 * callback to windowClosing, and restores the saved geometry or centres the default size. When the
 * window closes, windowClosing saves the geometry, forgets the window (which deletes itself on
 * close) and calls onWindowClose.
 */
#include "ui/shell/WindowController.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>

namespace quillmere {

WindowController::WindowController(std::filesystem::path geometryFile, std::function<MainWindow::Services()> services)
    : geometryFile_(std::move(geometryFile)), services_(std::move(services)) {}

WindowController::~WindowController() {
    if (window_) delete window_.data();
}

void WindowController::showMainWindow() {
    if (!window_) {
        MainWindow::Services services = services_();
        services.closed = [this] { windowClosing(); };
        window_ = new MainWindow(std::move(services));
        window_->setAttribute(Qt::WA_DeleteOnClose);
        QSettings settings(QString::fromStdString(geometryFile_.string()), QSettings::IniFormat);
        const QByteArray geometry = settings.value(QStringLiteral("mainWindow/geometry")).toByteArray();
        // With no saved geometry, or one that fails to restore, the 800 by 600 default is centred:
        // on a 1920 by 1080 available area at the origin, its top-left corner lands at (560, 240).
        if (geometry.isEmpty() || !window_->restoreGeometry(geometry)) {
            if (QScreen* screen = QGuiApplication::primaryScreen()) {
                QRect frame(QPoint(), MainWindow::kDefaultSize);
                frame.moveCenter(screen->availableGeometry().center());
                window_->setGeometry(frame);
            }
        }
    }
    window_->show();
    // Clears only the minimized bit, so a maximized or full-screen state is kept.
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->raise();
    window_->activateWindow();
}

void WindowController::destroyWindow() {
    if (!window_) return;
    // Kept in a local so that the delete does not depend on window_ after close.
    MainWindow* window = window_;
    window->close();
    delete window;
}

void WindowController::closeMainWindow() {
    if (window_) window_->close();
}

void WindowController::applyWindowPresence(WindowPresence presence) {
    // Without a window there is no taskbar entry and no menu bar on Linux;
    // the regular presentation is the open window, brought forward.
    presence_ = presence;
    if (presence == WindowPresence::windowed && window_) {
        window_->raise();
        window_->activateWindow();
    }
}

void WindowController::windowClosing() {
    if (window_) {
        QSettings settings(QString::fromStdString(geometryFile_.string()), QSettings::IniFormat);
        // Saved before window_ is cleared, while the window still exists.
        settings.setValue(QStringLiteral("mainWindow/geometry"), window_->saveGeometry());
    }
    window_.clear();  // deleted by Qt (delete on close)
    if (onWindowClose) onWindowClose();
}

}  // namespace quillmere

#pragma once

// Creates the main window when it is shown and drops it when it closes; the
// next showing builds a fresh one at the size and place the last one had.
// Implements the window side of the application state.

#include "app/Navigation.h"
#include "ui/shell/MainWindow.h"

#include <QObject>
#include <QPointer>

#include <filesystem>

namespace quillmere {

class WindowController final : public QObject, public AppPresentation {
public:
    // `geometryFile` keeps the window's size and place between runs.
    WindowController(std::filesystem::path geometryFile, std::function<MainWindow::Services()> services);
    ~WindowController() override;

    void showMainWindow() override;
    void closeMainWindow() override;
    void applyWindowPresence(WindowPresence presence) override;

    MainWindow* window() const { return window_; }
    // Closes and deletes the window at once (at exit, before the state goes).
    void destroyWindow();
    WindowPresence presence() const { return presence_; }
    // Told after the window closed (the application state's windowClosed).
    std::function<void()> onWindowClose;

private:
    void windowClosing();

    std::filesystem::path geometryFile_;
    std::function<MainWindow::Services()> services_;
    QPointer<MainWindow> window_;
    WindowPresence presence_ = WindowPresence::trayOnly;
};

}  // namespace quillmere

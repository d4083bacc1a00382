#pragma once

// Settings › Shortcuts: the combination each shortcut is bound to, and the
// commands to bind in the desktop's own keyboard settings, each with a Copy
// button. Where no shortcut could be bound (Wayland without the shortcuts
// portal) the commands are the way, and the tab says so first.

#include <QWidget>

#include <functional>

class QLabel;

namespace quillmere {

class GlobalShortcuts;

class ShortcutsTab final : public QWidget {
public:
    // `shortcuts` answers what is bound now (none before start-up made them).
    explicit ShortcutsTab(std::function<const GlobalShortcuts*()> shortcuts, QWidget* parent = nullptr);

    // Reads the bindings again (done whenever the tab shows).
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::function<const GlobalShortcuts*()> shortcuts_;
    QLabel* intro_ = nullptr;
    std::vector<QLabel*> bindings_;  // in the order of kAllShortcuts
};

}  // namespace quillmere

#pragma once

// One permission: its symbol, its name, and either the green check mark or a
// button that asks for it. A permission the desktop does not have shows
// "not needed" instead.

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace quillmere {

class PermissionRowView final : public QWidget {
public:
    struct Options {
        QString icon;
        QString title;
        std::function<void()> action;
        bool isOptional = false;
        bool isSystemSettings = false;  // the button reads "Open Settings"
        bool isNotNeeded = false;       // nothing to grant on this desktop
    };

    explicit PermissionRowView(Options options, QWidget* parent = nullptr);

    void setGranted(bool granted);
    bool isGranted() const { return granted_; }
    QPushButton* button() const { return button_; }
    QLabel* stateLabel() const { return state_; }

private:
    Options options_;
    bool granted_ = false;
    QLabel* icon_;
    QLabel* check_;
    QLabel* state_;
    QPushButton* button_;
};

}  // namespace quillmere

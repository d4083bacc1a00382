#pragma once

// One automation in the list: a switch, the name ("Untitled" when empty), the
// command's first line (ending in an ellipsis where it is cut), and visible
// Edit and Delete buttons. A click edits it too; the context menu edits,
// enables or disables, and deletes.

#include "automation/Automation.h"

#include <QFrame>

#include <functional>

class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;

namespace quillmere {

class AutomationRow final : public QFrame {
public:
    struct Actions {
        std::function<void()> onToggle;
        std::function<void()> onEdit;
        std::function<void()> onDelete;
    };

    AutomationRow(const Automation& automation, Actions actions, QWidget* parent = nullptr);

    QCheckBox* enabledSwitch() const { return switch_; }
    QLabel* nameLabel() const { return name_; }
    QLabel* commandLabel() const { return command_; }
    QPushButton* editButton() const { return edit_; }
    QPushButton* deleteButton() const { return delete_; }
    // The context menu as it opens for this row.
    QMenu* makeContextMenu();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void elideCommand();

    bool enabled_;
    Actions actions_;
    QCheckBox* switch_;
    QLabel* name_;
    QLabel* command_;
    QString fullCommand_;
    QPushButton* edit_;
    QPushButton* delete_;
};

}  // namespace quillmere

#pragma once

// The automations screen: the user's shell commands grouped by the moment
// they belong to, each with a switch, and the editor to add or change one.
// Every change replaces the list in the settings, which saves it at once.

#include "automation/Automation.h"
#include "platform/Subscription.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <vector>

class QMessageBox;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace quillmere {

class AutomationEditorDialog;
class MeetingConfiguration;

class AutomationsView final : public QWidget {
public:
    explicit AutomationsView(MeetingConfiguration& config, QWidget* parent = nullptr);

    QPushButton* addButton() const { return add_; }
    bool isShowingEmptyState() const;
    // The rows as shown, section by section.
    std::vector<QWidget*> rows() const { return rows_; }
    // The open editor; null when none is open.
    AutomationEditorDialog* editor() const;

    void openEditor(const Automation& automation);
    void toggleAutomation(const Uuid& id);
    // Asks first: the command the user wrote would be gone for good.
    void confirmDeletion(const Automation& automation);
    // The open question; null when none is open.
    QMessageBox* deleteConfirmation() const;
    void deleteAutomation(const Uuid& id);
    void saveAutomation(const Automation& automation);

private:
    void rebuild();

    MeetingConfiguration& config_;
    QPushButton* add_;
    QStackedWidget* stack_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    std::vector<QWidget*> rows_;
    QPointer<QDialog> editor_;
    QPointer<QMessageBox> confirmation_;
    Subscription subscription_;
};

}  // namespace quillmere

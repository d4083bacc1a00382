#pragma once

// The editor of one automation, as a sheet over the main window. It works on
// a copy: nothing reaches the settings before "Add" or "Save".

#include "automation/Automation.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace quillmere {

class AutomationEditorDialog final : public QDialog {
public:
    AutomationEditorDialog(Automation automation, bool isNew, std::function<void(const Automation&)> onSave,
                           QWidget* parent = nullptr);

    QLineEdit* nameField() const { return name_; }
    QComboBox* triggerPicker() const { return trigger_; }
    QCheckBox* enabledSwitch() const { return enabled_; }
    QPlainTextEdit* commandField() const { return command_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    Automation edited() const;

    Automation automation_;
    std::function<void(const Automation&)> onSave_;
    QLineEdit* name_;
    QComboBox* trigger_;
    QCheckBox* enabled_;
    QPlainTextEdit* command_;
    QPushButton* save_;
    QPushButton* cancel_;
};

}  // namespace quillmere

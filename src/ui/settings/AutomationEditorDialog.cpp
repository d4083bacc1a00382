/*
 * Builds the editor for one automation from a copy and lets the user change its name, trigger,
 * enabled state and command. The result goes to onSave only through Save. edited() starts from
 * that copy and overwrites only those four fields, so every other field of the automation passes
 * through as given. Cancel rejects the dialog, and the copy is dropped without any call to onSave.
 */
#include "ui/settings/AutomationEditorDialog.h"

#include "ui/widgets/FormParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillmere {
namespace {

// Converts with the view's explicit length, so a view that is not null-terminated is read
// correctly.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

AutomationEditorDialog::AutomationEditorDialog(Automation automation, bool isNew,
                                               std::function<void(const Automation&)> onSave, QWidget* parent)
    : QDialog(parent), automation_(std::move(automation)), onSave_(std::move(onSave)) {
    const QString title = isNew ? QStringLiteral("New Automation") : QStringLiteral("Edit Automation");
    setWindowTitle(title);
    setAccessibleName(title);
    // Window-modal: it blocks only its parent window, not the whole application.
    setWindowModality(Qt::WindowModal);
    setFixedWidth(420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(10);
    layout->addWidget(headingLabel(title, this, 1.2));

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    name_ = new QLineEdit(qs(automation_.name), this);
    name_->setPlaceholderText(QStringLiteral("e.g., Send to Notion"));
    name_->setAccessibleName(QStringLiteral("Name"));
    form->addRow(QStringLiteral("Name"), name_);
    trigger_ = new QComboBox(this);
    trigger_->setAccessibleName(QStringLiteral("Trigger"));
    trigger_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    trigger_->setMinimumContentsLength(18);
    // Each trigger stores its enum value as item data, which both the initial selection and
    // edited() read back, and its description also becomes its tooltip.
    for (AutomationTrigger trigger : kAllAutomationTriggers) {
        trigger_->addItem(qs(displayName(trigger)), static_cast<int>(trigger));
        trigger_->setItemData(trigger_->count() - 1, qs(triggerDescription(trigger)), Qt::ToolTipRole);
    }
    // findData returns -1 for a trigger not in the list, which leaves the picker with no
    // selection.
    trigger_->setCurrentIndex(trigger_->findData(static_cast<int>(automation_.trigger)));
    form->addRow(QStringLiteral("Trigger"), trigger_);
    // The chosen trigger's description, under the choice.
    auto* triggerHint = secondaryLabel(QString(), this, 0.9);
    triggerHint->setWordWrap(true);
    form->addRow(QString(), triggerHint);
    // Shared by the signal and the first call below, so the hint is right before the user changes
    // anything.
    auto describe = [this, triggerHint] {
        triggerHint->setText(qs(triggerDescription(static_cast<AutomationTrigger>(trigger_->currentData().toInt()))));
    };
    connect(trigger_, &QComboBox::currentIndexChanged, this, describe);
    describe();
    enabled_ = new QCheckBox(QStringLiteral("Enabled"), this);
    enabled_->setChecked(automation_.isEnabled);
    form->addRow(QString(), enabled_);
    layout->addLayout(form);

    layout->addWidget(new QLabel(QStringLiteral("Shell Command"), this));
    command_ = new QPlainTextEdit(qs(automation_.command), this);
    command_->setAccessibleName(QStringLiteral("Shell Command"));
    command_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    command_->setMinimumHeight(60);
    command_->setMaximumHeight(120);
    // Tab moves focus instead of typing a tab character, so the keyboard can leave the command
    // field.
    command_->setTabChangesFocus(true);
    layout->addWidget(command_);

    layout->addWidget(secondaryLabel(QStringLiteral("Available variables"), this, 0.9));
    auto* variables = secondaryLabel(QStringLiteral("<code>$MEETING_TITLE</code> — meeting name<br>"
                                                    "<code>$TRANSCRIPT_PATH</code> — path to markdown file<br>"
                                                    "<code>$MEETING_DURATION</code> — duration in seconds<br>"
                                                    "<code>$MEETING_START</code> — ISO 8601 start time"),
                                     this, 0.9);
    // Rich text, so the variable names show in code style.
    variables->setTextFormat(Qt::RichText);
    layout->addWidget(variables);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    save_ = new QPushButton(isNew ? QStringLiteral("Add") : QStringLiteral("Save"), this);
    // Default, so Enter in the other fields presses Save, and the save handler still checks the
    // command.
    save_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);
    layout->addLayout(buttons);

    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, [this] {
        // Checked again here, so a click that reaches the handler with an empty command does
        // nothing and the dialog stays open.
        if (command_->toPlainText().isEmpty()) return;
        // onSave runs before accept, so the caller has the edited automation before the dialog
        // closes.
        if (onSave_) onSave_(edited());
        accept();
    });
    // Only an empty command is refused; a lone space is a command as typed.
    auto updateSave = [this] { save_->setEnabled(!command_->toPlainText().isEmpty()); };
    connect(command_, &QPlainTextEdit::textChanged, this, updateSave);
    // Run once, so a new automation with no command starts with Save disabled.
    updateSave();
}

Automation AutomationEditorDialog::edited() const {
    Automation result = automation_;
    result.name = name_->text().toStdString();
    // The trigger is read from item data, not from the index, so the order of the list does not
    // matter.
    result.trigger = static_cast<AutomationTrigger>(trigger_->currentData().toInt());
    result.isEnabled = enabled_->isChecked();
    result.command = command_->toPlainText().toStdString();
    return result;
}

}  // namespace quillmere

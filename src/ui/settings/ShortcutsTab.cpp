/*
 * Builds the Shortcuts tab: a grid with one row per entry of kAllShortcuts showing its current
 * combination, then a grid with one row per desktop command, each with selectable monospace text
 * and a Copy button. The binding labels are stored in bindings_ in kAllShortcuts order, which is
 * how refresh matches them to shortcuts by index. refresh asks the callback for the current
 * GlobalShortcuts on every call, both at construction and on each show, so bindings made after
 * start-up appear the next time the tab is opened.
 */
#include "ui/settings/ShortcutsTab.h"

#include "presenters/ShortcutHints.h"
#include "ui/widgets/FormParts.h"

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace quillmere {
namespace {

// The explicit length is needed because a string_view need not end in a null character.
QString toQString(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

ShortcutsTab::ShortcutsTab(std::function<const GlobalShortcuts*()> shortcuts, QWidget* parent)
    : QWidget(parent), shortcuts_(std::move(shortcuts)) {
    setAccessibleName(QStringLiteral("Shortcuts"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    // Starts empty; refresh at the end of the constructor picks the text once bindings can be
    // read.
    intro_ = secondaryLabel(QString(), this);
    intro_->setWordWrap(true);
    layout->addWidget(intro_);

    auto* bound = new QGroupBox(QStringLiteral("Global shortcuts"), this);
    auto* boundRows = new QGridLayout(bound);
    int row = 0;
    // Rows are added in kAllShortcuts order, so bindings_[i] always belongs to kAllShortcuts[i].
    for (ShortcutName name : kAllShortcuts) {
        boundRows->addWidget(new QLabel(toQString(shortcutDescription(name)), bound), row, 0);
        auto* binding = new QLabel(bound);
        binding->setTextInteractionFlags(Qt::TextSelectableByMouse);
        boundRows->addWidget(binding, row, 1);
        bindings_.push_back(binding);
        ++row;
    }
    boundRows->setColumnStretch(1, 1);
    layout->addWidget(bound);

    auto* commands = new QGroupBox(QStringLiteral("Commands for your desktop's keyboard settings"), this);
    auto* commandRows = new QGridLayout(commands);
    row = 0;
    for (const DesktopShortcutCommand& entry : desktopShortcutCommands()) {
        const QString command = toQString(entry.command);
        commandRows->addWidget(new QLabel(toQString(entry.action), commands), row, 0);
        auto* text = new QLabel(command, commands);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont mono = text->font();
        mono.setFamily(QStringLiteral("monospace"));
        mono.setStyleHint(QFont::Monospace);
        text->setFont(mono);
        commandRows->addWidget(text, row, 1);
        auto* copy = new QPushButton(QStringLiteral("Copy"), commands);
        copy->setAccessibleName(QStringLiteral("Copy ") + command);
        // The button keeps its width while it says "Copied".
        copy->setMinimumWidth(copy->fontMetrics().horizontalAdvance(QStringLiteral("Copied")) + 24);
        connect(copy, &QPushButton::clicked, this, [copy, command] {
            QApplication::clipboard()->setText(command);
            copy->setText(QStringLiteral("Copied"));
            // Passing `copy` as the timer's context drops the reset if the button is destroyed
            // within the 1.5 seconds.
            QTimer::singleShot(1500, copy, [copy] { copy->setText(QStringLiteral("Copy")); });
        });
        commandRows->addWidget(copy, row, 2);
        ++row;
    }
    commandRows->setColumnStretch(1, 1);
    layout->addWidget(commands);
    layout->addStretch();
    // Called last because it needs intro_ and every binding label to exist.
    refresh();
}

void ShortcutsTab::refresh() {
    // An unset callback is treated like one that answers null, before start-up made the shortcuts.
    const GlobalShortcuts* shortcuts = shortcuts_ ? shortcuts_() : nullptr;
    // Both bounds are checked so a size mismatch cannot index past either vector.
    for (size_t i = 0; i < bindings_.size() && i < kAllShortcuts.size(); ++i) {
        const auto binding = boundShortcut(shortcuts, kAllShortcuts[i]);
        bindings_[i]->setText(binding ? QString::fromStdString(*binding) : QStringLiteral("Not bound"));
    }
    intro_->setText(needsDesktopShortcutCommands(shortcuts)
                        ? QStringLiteral("This desktop gives Quillmere no global shortcuts. Add a custom shortcut "
                                         "in your desktop's keyboard settings for each command below.")
                        : QStringLiteral("The desktop may let you change these combinations in its keyboard "
                                         "settings. The commands below work there too."));
}

void ShortcutsTab::showEvent(QShowEvent* event) {
    // Refreshing before the base handler means the tab never appears with stale bindings.
    refresh();
    QWidget::showEvent(event);
}

}  // namespace quillmere

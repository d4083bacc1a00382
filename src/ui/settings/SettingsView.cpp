/*
 * Builds the settings view as a tab widget holding the General, Audio, Shortcuts and About tabs,
 * and supplies a folder chooser backed by a directory-only QFileDialog. The constructor hands each
 * tab its slice of Services, and the version and shortcuts callback are moved out of it, so those
 * two fields are empty in `services` after construction.
 */
#include "ui/settings/SettingsView.h"

#include "ui/settings/AboutTab.h"
#include "ui/settings/AudioSettingsTab.h"
#include "ui/settings/ShortcutsTab.h"
#include "ui/widgets/SymbolIcons.h"

#include <QFileDialog>
#include <QTabWidget>
#include <QVBoxLayout>

namespace quillmere {

SettingsView::SettingsView(Services services, QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("Settings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    tabs_ = new QTabWidget(this);
    tabs_->setDocumentMode(true);
    general_ = new GeneralSettingsTab(services.general, tabs_);
    audio_ = new AudioSettingsTab(
        {services.state, services.general.config, services.devices, services.loop, services.microphone}, tabs_);
    // `speechModels` is a reference member, so this pointer refers to the caller's object and not
    // to the local `services` parameter.
    about_ = new AboutTab(services.updates, std::move(services.version), &services.general.speechModels, tabs_);
    tabs_->addTab(general_, symbolIcon(QStringLiteral("gear")), QStringLiteral("General"));
    tabs_->addTab(audio_, symbolIcon(QStringLiteral("waveform")), QStringLiteral("Audio"));
    tabs_->addTab(new ShortcutsTab(std::move(services.shortcuts), tabs_), symbolIcon(QStringLiteral("bolt.fill")),
                  QStringLiteral("Shortcuts"));
    tabs_->addTab(about_, symbolIcon(QStringLiteral("info.circle")), QStringLiteral("About"));
    layout->addWidget(tabs_);
}

std::optional<std::filesystem::path> SettingsView::chooseFolderWithDialog(QWidget* parent) {
    QFileDialog dialog(parent, QStringLiteral("Transcript Folder"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    // Cancelling, or accepting with nothing selected, gives nullopt, which FolderChooser callers
    // treat as "keep the current folder".
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().constFirst().toStdString());
}

}  // namespace quillmere

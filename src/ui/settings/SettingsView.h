#pragma once

// The settings in the main window's detail area: the General, Audio and
// About tabs. Nothing here has an apply step: each control stores its value
// at once.

#include "ui/settings/AudioSettingsTab.h"
#include "ui/settings/GeneralSettingsTab.h"

#include <QWidget>

#include <functional>

class QTabWidget;

namespace quillmere {

class MainLoop;
class MicAudioCapture;

class AboutTab;
class AppState;
class GlobalShortcuts;
class UpdateService;

class SettingsView final : public QWidget {
public:
    struct Services {
        GeneralSettingsTab::Services general;
        AppState& state;  // the audio tab: whether system audio is available
        AudioDeviceService* devices = nullptr;
        UpdateService* updates = nullptr;
        QString version;  // empty: "Unknown"
        // The microphone test in the audio tab; none: no test.
        MainLoop* loop = nullptr;
        MicAudioCapture* microphone = nullptr;
        // The global shortcuts bound now; none before start-up made them.
        std::function<const GlobalShortcuts*()> shortcuts = {};
    };

    explicit SettingsView(Services services, QWidget* parent = nullptr);

    QTabWidget* tabs() const { return tabs_; }
    GeneralSettingsTab* general() const { return general_; }
    AudioSettingsTab* audio() const { return audio_; }
    AboutTab* about() const { return about_; }

    // The desktop's folder chooser: folders only, "Choose" to confirm.
    static std::optional<std::filesystem::path> chooseFolderWithDialog(QWidget* parent);

private:
    QTabWidget* tabs_;
    GeneralSettingsTab* general_;
    AudioSettingsTab* audio_;
    AboutTab* about_;
};

}  // namespace quillmere

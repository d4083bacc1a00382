#pragma once

// The tray icon and its menu. The menu is rebuilt from the application state
// just before it opens; the icon follows the recording state and animates
// while recording and while a speech model downloads.

#include "presenters/StatusIconAnimator.h"
#include "presenters/StatusMenuModel.h"

#include <QObject>

#include <functional>

#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace quillmere {

class AppState;
class UpdateService;
class RecordingCoordinator;
class AudioDeviceService;
class DateFormatters;
class GlobalShortcuts;
class MeetingConfiguration;
class MeetingLibrary;
class Navigation;
class SpeechModels;

class TrayManager final : public QObject {
public:
    struct Services {
        AppState& state;
        const MeetingLibrary& library;  // the recent meetings the menu offers
        SpeechModels& models;           // the download the icon shows; Start needs a model
        Navigation& navigation;         // the window and the meeting to show
        MainLoop& loop;
        MeetingConfiguration& config;
        const DateFormatters& formatters;
        AudioDeviceService* audioDevices = nullptr;
        // None until start-up made it: the recording items do nothing.
        RecordingCoordinator* coordinator = nullptr;
        UpdateService* updates = nullptr;
        // The Quit item: stops and saves a recording first, then ends the application.
        std::function<void()> quit = {};
    };

    explicit TrayManager(Services services);
    ~TrayManager() override;

    QSystemTrayIcon& trayIcon() { return *trayIcon_; }
    QMenu& menu() { return *menu_; }
    // Rebuilds the menu from the current state (done before each opening).
    void rebuildMenu();
    void trigger(const StatusMenuEntry& entry);
    // The menu shows the shortcuts' bindings once they are registered.
    void setShortcuts(const GlobalShortcuts* shortcuts) { shortcuts_ = shortcuts; }

private:
    void show(const StatusIconAppearance& appearance);
    void addEntries(QMenu& menu, const std::vector<StatusMenuEntry>& entries);

    Services services_;
    const GlobalShortcuts* shortcuts_ = nullptr;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> trayIcon_;
    std::unique_ptr<StatusIconAnimator> animator_;
};

}  // namespace quillmere

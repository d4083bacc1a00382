#pragma once

// The tray menu as data: which entries the menu holds for the current state,
// their titles and enabled states. Whatever the state, the menu ends with the
// ways back to the window and out of the application (Show Quillmere,
// Settings, Quit Quillmere). The tray manager turns the list into a
// QMenu each time the menu is about to open, so everything shown is as of
// that moment.

#include "audio/AudioInputDevice.h"
#include "model/Meeting.h"
#include "presenters/GlobalShortcuts.h"

#include <optional>
#include <string>
#include <vector>

namespace quillmere {

class AppState;
class MeetingLibrary;
class Navigation;
class SpeechModels;
class UpdateService;
class DateFormatters;

enum class StatusMenuAction {
    none,
    startRecording,
    pauseRecording,
    resumeRecording,
    stopRecording,
    showMainWindow,
    openSettings,
    selectMicDevice,
    openRecentMeeting,
    checkForUpdates,  // with an update known: its release page
    quit,
};

struct StatusMenuEntry {
    enum class Kind { item, separator, modelLoading, submenu };
    enum class Emphasis { normal, bold, prominent, secondary };

    Kind kind = Kind::item;
    std::string title;
    bool enabled = true;
    bool checkable = false;
    bool checked = false;
    // One of a one-of-many choice: the checkable items with this flag in one
    // menu form a group of which exactly one is checked.
    bool radio = false;
    Emphasis emphasis = Emphasis::normal;
    std::string icon;  // a name of ui/icons, empty for none
    StatusMenuAction action = StatusMenuAction::none;
    std::optional<ShortcutName> shortcut;   // its binding is shown next to the title
    bool settingsKey = false;               // shows Ctrl+, (the application's settings key)
    std::string deviceUid;                  // selectMicDevice
    std::optional<Uuid> meetingId;          // openRecentMeeting
    std::vector<StatusMenuEntry> children;  // submenu
};

struct StatusMenuContext {
    const AppState& state;
    const MeetingLibrary& library;  // the three most recent meetings
    const SpeechModels& models;     // start only with a model; the download's progress
    const Navigation& navigation;
    const UpdateService* updates = nullptr;  // offers an update it found
    bool hasCompletedOnboarding = false;
    std::vector<AudioInputDevice> devices;
    std::string selectedDeviceUid;
    DateTime now;
    const DateFormatters& formatters;
};

std::vector<StatusMenuEntry> buildStatusMenu(const StatusMenuContext& context);

// "Preparing speech model…" below 1 %, else "Downloading speech model… 37%".
std::string modelLoadingText(double progress);

}  // namespace quillmere

#pragma once

// The words that point the user to a shortcut or a command. A hint names a
// combination only while it is bound, so it never sends anyone to a key that
// does nothing; without any (Wayland without the shortcuts portal) the
// commands below can be bound in the desktop's own keyboard settings.

#include "presenters/GlobalShortcuts.h"

#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// How to open the window again once it closed without a tray.
std::string returnToWindowHint(const GlobalShortcuts* shortcuts);
// The empty page's hint: the start shortcut when bound, else the button.
std::string startRecordingHint(const GlobalShortcuts* shortcuts);

struct DesktopShortcutCommand {
    std::string_view action;   // "Show or hide the window"
    std::string_view command;  // "quillmere toggle-window"
};
// The commands for the desktop's own keyboard settings, in the order shown.
const std::vector<DesktopShortcutCommand>& desktopShortcutCommands();
// True when none of our shortcuts is bound: the commands are the way.
bool needsDesktopShortcutCommands(const GlobalShortcuts* shortcuts);

}  // namespace quillmere

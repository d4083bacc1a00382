/*
 * Builds the user-facing hints from boundShortcut(), naming a key combination only when it returns
 * one and falling back to the command or the button otherwise.
 */
#include "presenters/ShortcutHints.h"

namespace quillmere {

std::string returnToWindowHint(const GlobalShortcuts* shortcuts) {
    if (auto binding = boundShortcut(shortcuts, ShortcutName::toggleWindow)) {
        return "Press " + *binding + " or run \"quillmere toggle-window\" to open it again.";
    }
    return "Run \"quillmere toggle-window\" to open it again.";
}

std::string startRecordingHint(const GlobalShortcuts* shortcuts) {
    if (auto binding = boundShortcut(shortcuts, ShortcutName::startRecording)) {
        return "Press " + *binding + " to start a new recording";
    }
    return "Press Start Meeting to start a new recording";
}

const std::vector<DesktopShortcutCommand>& desktopShortcutCommands() {
    // A function-local static built on the first call, so the returned reference stays valid for
    // the rest of the program.
    static const std::vector<DesktopShortcutCommand> commands{
        {"Show or hide the window", "quillmere toggle-window"},
        {"Start recording", "quillmere start"},
        {"Pause recording", "quillmere pause"},
        {"End the meeting", "quillmere stop"},
    };
    return commands;
}

bool needsDesktopShortcutCommands(const GlobalShortcuts* shortcuts) {
    for (ShortcutName name : kAllShortcuts) {
        // One bound shortcut is enough to return false.
        if (boundShortcut(shortcuts, name)) return false;
    }
    return true;
}

}  // namespace quillmere

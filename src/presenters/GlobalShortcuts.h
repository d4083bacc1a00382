#pragma once

// The four system-wide shortcuts. A backend (the desktop portal, an X11 key
// grab) binds them and calls the handler on the main loop when a combination
// is released. A binding that cannot be had (taken by another program, no
// backend at all) is logged and left unbound; the application works without it.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

enum class ShortcutName { startRecording, pauseResumeRecording, endMeeting, toggleWindow };

inline constexpr std::array<ShortcutName, 4> kAllShortcuts{ShortcutName::startRecording,
                                                           ShortcutName::pauseResumeRecording, ShortcutName::endMeeting,
                                                           ShortcutName::toggleWindow};

// The identifier the registry stores the binding under.
constexpr std::string_view shortcutId(ShortcutName name) {
    switch (name) {
    case ShortcutName::startRecording: return "startRecording";
    case ShortcutName::pauseResumeRecording: return "pauseResumeRecording";
    case ShortcutName::endMeeting: return "endMeeting";
    case ShortcutName::toggleWindow: return "toggleWindow";
    }
    return "";
}

// What the desktop shows the user about a shortcut (the portal's dialog).
constexpr std::string_view shortcutDescription(ShortcutName name) {
    switch (name) {
    case ShortcutName::startRecording: return "Start Recording";
    case ShortcutName::pauseResumeRecording: return "Pause or Resume Recording";
    case ShortcutName::endMeeting: return "End Meeting";
    case ShortcutName::toggleWindow: return "Show or Hide Window";
    }
    return "";
}

// Super+Shift and a letter: the desktop's "Command" key is Super.
constexpr char shortcutDefaultKey(ShortcutName name) {
    switch (name) {
    case ShortcutName::startRecording: return 'R';
    case ShortcutName::pauseResumeRecording: return 'P';
    case ShortcutName::endMeeting: return 'S';
    case ShortcutName::toggleWindow: return 'T';
    }
    return '?';
}

// How a combination is written for the user, whichever backend bound it:
// "Super+Shift+R". The names the backends use for the logo key ("Meta" in Qt,
// "LOGO" in xkbcommon, "Mod4" in X11) all become "Super", the others get their
// usual spelling ("Ctrl", "Alt", "Shift"); the key itself is upper case when
// it is a single letter. Empty text stays empty.
std::string shortcutText(std::string_view binding);

// The default combination of `name` as the user reads it ("Super+Shift+R").
std::string defaultShortcutText(ShortcutName name);

class GlobalShortcuts {
public:
    using Handler = std::function<void(ShortcutName)>;
    virtual ~GlobalShortcuts() = default;

    // Binds the four shortcuts; `handler` runs on the main loop on release.
    virtual void registerAll(Handler handler) = 0;
    // The combination currently bound to `name` as shortcutText() writes it
    // ("Super+Shift+R"); none while it is unbound.
    virtual std::optional<std::string> binding(ShortcutName name) const = 0;
};

}  // namespace quillmere

namespace quillmere {

// The combination bound to `name`; none without shortcuts or while unbound.
// Hints name a shortcut only through this, so that they never name one that
// does not work.
inline std::optional<std::string> boundShortcut(const GlobalShortcuts* shortcuts, ShortcutName name) {
    if (shortcuts == nullptr) return std::nullopt;
    return shortcuts->binding(name);
}

}  // namespace quillmere

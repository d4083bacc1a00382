#pragma once

// What each global shortcut does to the application.

#include "presenters/GlobalShortcuts.h"

namespace quillmere {

class AppState;
class RecordingCoordinator;

// Without a coordinator (start-up not done) the recording shortcuts do nothing.
void runShortcut(ShortcutName name, AppState& state, RecordingCoordinator* coordinator);

}  // namespace quillmere

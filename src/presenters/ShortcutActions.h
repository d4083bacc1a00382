#pragma once

// What each global shortcut does to the application.

#include "presenters/GlobalShortcuts.h"

namespace quillmere {

class AppState;

void runShortcut(ShortcutName name, AppState& state);

}  // namespace quillmere

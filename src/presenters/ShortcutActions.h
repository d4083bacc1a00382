#pragma once

// What each global shortcut does to the application.

#include "presenters/GlobalShortcuts.h"

namespace quillmere {

class AppState;
class Navigation;
class RecordingCoordinator;
class SpeechModels;

// Without a coordinator (start-up not done) the recording shortcuts do nothing.
// A start needs a loaded model (`models` says why not).
void runShortcut(ShortcutName name, AppState& state, SpeechModels& models, Navigation& navigation,
                 RecordingCoordinator* coordinator);

}  // namespace quillmere

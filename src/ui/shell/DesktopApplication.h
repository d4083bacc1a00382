#pragma once

// `quillmere` on a desktop: the same application as headless, with the tray
// icon, the main window and the global shortcuts, on the Qt event loop. It
// never quits when its window closes; quitting (the Quit item, the session's
// logout, SIGTERM) stops and exports a running recording first.

#include "app/Application.h"

namespace quillmere {

// `argc` and `argv` go to Qt (its own options such as -platform); returns the
// exit status.
int runDesktop(int argc, char** argv, ApplicationOptions options);

// True when a display server is there to show a window (DISPLAY or WAYLAND_DISPLAY).
bool hasDisplay();

}  // namespace quillmere

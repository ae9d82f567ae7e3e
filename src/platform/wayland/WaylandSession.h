#pragma once

#include <QString>

namespace tesmor {

class WaylandClipboard;

// Whether Qt starts on its Wayland platform plugin in this environment: QT_QPA_PLATFORM when set,
// else the session type the login manager exports. Lets the command line name the backend the
// tray application would use without starting a GUI.
bool sessionRunsOnWayland();

// The backend's name as the user reads it: "Wayland (data-control)", or "Wayland — clipboard
// capture unavailable" where the compositor lets no program see the clipboard (GNOME).
QString waylandBackendName(const WaylandClipboard &clipboard);

// The tray menu's line about the desktop: the backend where other programs' copies are seen,
// else plainly that they are not.
QString waylandMenuNote(const WaylandClipboard &clipboard);

} // namespace tesmor

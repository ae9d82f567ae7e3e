#pragma once

#include "platform/ActiveWindow.h"
#include "platform/DesktopEntryLookup.h"

namespace tesmor {

// The front window of a Wayland session told by its application id, as compositors and the shell
// report it: a desktop-file id with or without ".desktop", or a window class. Its application is
// the desktop entry whose StartupWMClass is the id, else the one whose id it is, else the id
// itself; Tesmor's own windows report Tesmor's id.
FrontWindow frontWindowOfApp(quint64 windowId, const QString &appId, const DesktopEntryLookup &entries);

} // namespace tesmor

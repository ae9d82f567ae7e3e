#pragma once

#include "platform/ActiveWindow.h"
#include "platform/x11/X11Display.h"

#include <QByteArray>

namespace tesmor {

class DesktopEntryLookup;

// The EWMH active window (_NET_ACTIVE_WINDOW). Its application is named by the desktop entry whose
// StartupWMClass is the window's class or whose program is the window's process (_NET_WM_PID),
// else by the window class. Windows of this process report Tesmor's own desktop-entry id.
class X11ActiveWindow final : public ActiveWindow {
public:
    X11ActiveWindow(X11Display display, const DesktopEntryLookup &entries);

    std::optional<FrontWindow> front() const override;
    bool activate(quint64 windowId) override;

private:
    QByteArray property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, uint32_t maxLength) const;

    X11Display m_display;
    const DesktopEntryLookup &m_entries;
    xcb_atom_t m_activeWindow;
    xcb_atom_t m_wmPid;
};

} // namespace tesmor

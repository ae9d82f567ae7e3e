#pragma once

#include "platform/DesktopPinning.h"
#include "platform/KeySender.h"
#include "platform/x11/X11Display.h"

namespace tesmor {

// Key presses through the XTest extension: the X server delivers them like typed ones to the
// window that has the keyboard.
class X11KeySender final : public KeySender {
public:
    explicit X11KeySender(X11Display display);

    bool canSend() const override;
    void sendChord(Modifiers modifiers, Qt::Key key) override;

private:
    // The key that produces `keysym` in any group or level of the current keyboard map.
    xcb_keycode_t keycodeOf(xcb_keysym_t keysym) const;
    void fake(uint8_t type, xcb_keysym_t keysym);

    X11Display m_display;
};

// _NET_WM_DESKTOP 0xFFFFFFFF, the EWMH request for "all desktops", set on the unmapped window.
class X11DesktopPinning final : public DesktopPinning {
public:
    explicit X11DesktopPinning(X11Display display);

    void pinToAllDesktops(quint64 windowId) override;

private:
    X11Display m_display;
    xcb_atom_t m_wmDesktop;
};

} // namespace tesmor

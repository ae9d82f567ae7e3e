#pragma once

#include <xcb/xcb.h>

#include <optional>

namespace tesmor {

// The X connection of the running Qt application and the root window of its screen.
struct X11Display {
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = XCB_WINDOW_NONE;

    // nullopt unless the application runs on the xcb platform (not under Wayland or offscreen).
    static std::optional<X11Display> ofApplication();
    xcb_atom_t atom(const char *name) const;
    // Whether a tray of the XEmbed protocol (older panels, trayer) runs on the first screen.
    bool hasXEmbedTray() const;
};

} // namespace tesmor

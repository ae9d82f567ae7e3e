/*
 * Finds the X connection that Qt already uses and the root window of its first screen, then asks
 * the server for atoms and for the owner of the XEmbed tray selection. Each query waits for its
 * reply before returning.
 */
#include "platform/x11/X11Display.h"

#include <QGuiApplication>

#include <cstdlib>
#include <cstring>

namespace tesmor {

std::optional<X11Display> X11Display::ofApplication()
{
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!application)
        return std::nullopt;
    const auto *x11 = application->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return std::nullopt;
    xcb_connection_t *connection = x11->connection();
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Only the first screen's root is used; a setup that lists no screens gives nullopt.
    if (!screens.rem)
        return std::nullopt;
    return X11Display{connection, screens.data->root};
}

xcb_atom_t X11Display::atom(const char *name) const
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    // A failed request yields XCB_ATOM_NONE, so callers test for that value and not for an error.
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

bool X11Display::hasXEmbedTray() const
{
    // Such a tray owns this selection while it runs.
    const xcb_atom_t selection = atom("_NET_SYSTEM_TRAY_S0");
    xcb_get_selection_owner_reply_t *reply =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    // A failed request counts as no tray.
    const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
    std::free(reply);
    return owned;
}

} // namespace tesmor

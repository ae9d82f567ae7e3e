/*
 * Gives the user-visible wording for the Wayland backend, which depends on whether the clipboard
 * can be monitored, and tells from environment variables alone whether Qt will start on Wayland.
 */
#include "platform/wayland/WaylandSession.h"

#include "platform/wayland/WaylandClipboard.h"

namespace tesmor {

bool sessionRunsOnWayland()
{
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    // Only the first entry of a ';'-separated list counts, so "wayland;xcb" is Wayland and
    // "xcb;wayland" is not; startsWith also accepts names such as "wayland-egl".
    if (!platform.isEmpty())
        return platform.section(u';', 0, 0).startsWith(QLatin1String("wayland"));
    return qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
}

QString waylandBackendName(const WaylandClipboard &clipboard)
{
    return clipboard.canMonitor() ? QStringLiteral("Wayland (data-control)")
                                  : QStringLiteral("Wayland — clipboard capture unavailable");
}

QString waylandMenuNote(const WaylandClipboard &clipboard)
{
    return clipboard.canMonitor() ? QStringLiteral("Desktop: ") + waylandBackendName(clipboard)
                                  : QStringLiteral("Clipboard capture unavailable on this desktop");
}

} // namespace tesmor

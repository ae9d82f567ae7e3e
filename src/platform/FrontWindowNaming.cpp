/*
 * Names the front window's application from a Wayland application id: Tesmor's own id is answered
 * at once, then a window-class match is tried, then a desktop-id match, and otherwise the raw id
 * is used.
 */
#include "platform/FrontWindowNaming.h"

namespace tesmor {

FrontWindow frontWindowOfApp(quint64 windowId, const QString &appId, const DesktopEntryLookup &entries)
{
    FrontWindow front;
    front.windowId = windowId;
    const QString suffix = QStringLiteral(".desktop");
    const QString desktopId = appId.endsWith(suffix) ? appId : appId + suffix;
    // Qt names Tesmor's windows after its desktop file.
    if (desktopId == QLatin1String(ownDesktopId)) {
        front.appId = QLatin1String(ownDesktopId);
        front.appName = QStringLiteral("Tesmor");
        return front;
    }
    // An id that already ends in ".desktop" is not taken for a window class, so only the
    // desktop-id lookup is tried.
    std::optional<DesktopEntry> entry = appId.endsWith(suffix) ? std::nullopt : entries.byWindowClass(appId);
    if (!entry)
        entry = entries.byDesktopId(desktopId);
    front.appId = entry ? entry->id : appId;
    front.appName = entry ? entry->name : appId;
    return front;
}

} // namespace tesmor

#pragma once

#include "platform/ActiveWindow.h"

#include <QHash>
#include <QObject>

struct wl_array;
struct zwlr_foreign_toplevel_manager_v1;
struct zwlr_foreign_toplevel_handle_v1;

namespace tesmor {

class DesktopEntryLookup;
class WaylandConnection;

// The activated toplevel as the compositor's foreign-toplevel management reports it (wlroots
// compositors: sway, Hyprland, labwc). Its application is the desktop entry whose StartupWMClass
// is the toplevel's app_id, else the one whose id is the app_id, else the app_id itself; Tesmor's own windows report Tesmor's id.
// Where the protocol is not offered, there is no front window: records carry no source.
class WaylandActiveWindow final : public QObject, public ActiveWindow {
    Q_OBJECT

public:
    WaylandActiveWindow(WaylandConnection &connection, const DesktopEntryLookup &entries, QObject *parent = nullptr);
    ~WaylandActiveWindow() override;

    bool isOffered() const { return m_manager != nullptr; }
    std::optional<FrontWindow> front() const override;
    // Asks the compositor to activate the toplevel on Tesmor's seat.
    bool activate(quint64 windowId) override;

private:
    struct Toplevel {
        quint64 id = 0;
        QString appId, pendingAppId;
        bool activated = false, pendingActivated = false;
    };

    static void onToplevel(void *self, zwlr_foreign_toplevel_manager_v1 *, zwlr_foreign_toplevel_handle_v1 *handle);
    static void onFinished(void *self, zwlr_foreign_toplevel_manager_v1 *);
    static void onAppId(void *self, zwlr_foreign_toplevel_handle_v1 *handle, const char *appId);
    static void onState(void *self, zwlr_foreign_toplevel_handle_v1 *handle, wl_array *states);
    static void onDone(void *self, zwlr_foreign_toplevel_handle_v1 *handle);
    static void onClosed(void *self, zwlr_foreign_toplevel_handle_v1 *handle);

    WaylandConnection &m_connection;
    const DesktopEntryLookup &m_entries;
    zwlr_foreign_toplevel_manager_v1 *m_manager = nullptr;
    QHash<zwlr_foreign_toplevel_handle_v1 *, Toplevel> m_toplevels;
    quint64 m_nextId = 1;
};

} // namespace tesmor

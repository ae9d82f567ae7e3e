/*
 * Tracks the compositor's toplevel windows through the wlr foreign toplevel manager to learn which
 * one is active and to activate one by id. Each handle the manager announces gets a Toplevel
 * record with a local numeric id; app id and activated state arrive as pending values and take
 * effect only on the handle's done event. front() names the first activated record through
 * frontWindowOfApp, and activate() finds a record by id and sends an activate request on the
 * connection's seat. The static callbacks receive the object as user data, so it must outlive the
 * bound proxies.
 */
#include "platform/wayland/WaylandActiveWindow.h"

#include "platform/FrontWindowNaming.h"
#include "platform/wayland/WaylandConnection.h"

#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <QGuiApplication>

#include <algorithm>

namespace tesmor {

WaylandActiveWindow::WaylandActiveWindow(WaylandConnection &connection, const DesktopEntryLookup &entries, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_entries(entries)
{
    const WaylandConnection::Offered &offered = connection.offered();
    // With a broken connection or no manager global offered, nothing is bound and no toplevel is
    // ever recorded.
    if (connection.isBroken() || !offered.toplevels)
        return;
    m_manager = reinterpret_cast<zwlr_foreign_toplevel_manager_v1 *>(connection.bind(
        offered.toplevels, &zwlr_foreign_toplevel_manager_v1_interface, std::min<uint32_t>(offered.toplevelsVersion, 2)));
    // One static listener is shared by every instance; `this` travels as the user data.
    static const zwlr_foreign_toplevel_manager_v1_listener listener = {onToplevel, onFinished};
    zwlr_foreign_toplevel_manager_v1_add_listener(m_manager, &listener, this);
    // Sends the bind so that toplevel announcements start arriving.
    connection.flush();
}

WaylandActiveWindow::~WaylandActiveWindow()
{
    // On a broken connection no request can be sent, so handles and manager are left alone.
    if (m_connection.isBroken())
        return;
    // Handles are destroyed without waiting for their closed events.
    for (zwlr_foreign_toplevel_handle_v1 *handle : m_toplevels.keys())
        zwlr_foreign_toplevel_handle_v1_destroy(handle);
    if (m_manager) {
        // stop asks the compositor to send no more toplevels before the proxy goes.
        zwlr_foreign_toplevel_manager_v1_stop(m_manager);
        // Its "finished" answer goes to a proxy already gone, which libwayland drops.
        wl_proxy_destroy(reinterpret_cast<wl_proxy *>(m_manager));
    }
    m_connection.flush();
}

void WaylandActiveWindow::onToplevel(void *self, zwlr_foreign_toplevel_manager_v1 *, zwlr_foreign_toplevel_handle_v1 *handle)
{
    auto *window = static_cast<WaylandActiveWindow *>(self);
    Toplevel toplevel;
    // Ids only grow within this object, so an id handed out by front() never matches a later
    // window.
    toplevel.id = window->m_nextId++;
    window->m_toplevels.insert(handle, toplevel);
    // Entries follow the protocol's event order; the unused events get empty handlers, because
    // libwayland calls every slot for the events it receives.
    static const zwlr_foreign_toplevel_handle_v1_listener listener = {
        [](void *, zwlr_foreign_toplevel_handle_v1 *, const char *) {}, // title
        onAppId,
        [](void *, zwlr_foreign_toplevel_handle_v1 *, wl_output *) {}, // output_enter
        [](void *, zwlr_foreign_toplevel_handle_v1 *, wl_output *) {}, // output_leave
        onState,
        onDone,
        onClosed,
        [](void *, zwlr_foreign_toplevel_handle_v1 *, zwlr_foreign_toplevel_handle_v1 *) {}, // parent
    };
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &listener, self);
}

void WaylandActiveWindow::onFinished(void *self, zwlr_foreign_toplevel_manager_v1 *manager)
{
    // The compositor destroys the manager after this event.
    auto *window = static_cast<WaylandActiveWindow *>(self);
    wl_proxy_destroy(reinterpret_cast<wl_proxy *>(manager));
    window->m_manager = nullptr;
}

void WaylandActiveWindow::onAppId(void *self, zwlr_foreign_toplevel_handle_v1 *handle, const char *appId)
{
    // operator[] creates the record if this handle was not yet known.
    static_cast<WaylandActiveWindow *>(self)->m_toplevels[handle].pendingAppId = QString::fromUtf8(appId);
}

void WaylandActiveWindow::onState(void *self, zwlr_foreign_toplevel_handle_v1 *handle, wl_array *states)
{
    const auto *begin = static_cast<const uint32_t *>(states->data);
    // The states array holds uint32 values: a size of 8 bytes means two states.
    const auto *end = begin + states->size / sizeof(uint32_t);
    static_cast<WaylandActiveWindow *>(self)->m_toplevels[handle].pendingActivated =
        std::find(begin, end, uint32_t(ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED)) != end;
}

void WaylandActiveWindow::onDone(void *self, zwlr_foreign_toplevel_handle_v1 *handle)
{
    Toplevel &toplevel = static_cast<WaylandActiveWindow *>(self)->m_toplevels[handle];
    // Applying only on done keeps front() from seeing a half-updated window, for example a new
    // state with the old app id.
    toplevel.appId = toplevel.pendingAppId;
    toplevel.activated = toplevel.pendingActivated;
}

void WaylandActiveWindow::onClosed(void *self, zwlr_foreign_toplevel_handle_v1 *handle)
{
    static_cast<WaylandActiveWindow *>(self)->m_toplevels.remove(handle);
    // The handle is removed from the map first, then its proxy destroyed, as the closed event
    // leaves to the client.
    zwlr_foreign_toplevel_handle_v1_destroy(handle);
}

std::optional<FrontWindow> WaylandActiveWindow::front() const
{
    // If several records claim activation, the first in the map's iteration order wins.
    const auto active = std::find_if(m_toplevels.cbegin(), m_toplevels.cend(),
                                     [](const Toplevel &toplevel) { return toplevel.activated; });
    if (active == m_toplevels.cend())
        return std::nullopt;
    return frontWindowOfApp(active->id, active->appId, m_entries);
}

bool WaylandActiveWindow::activate(quint64 windowId)
{
    // Activation needs a seat to name; without one nothing is sent.
    if (m_connection.isBroken() || !m_connection.seat())
        return false;
    for (auto it = m_toplevels.cbegin(); it != m_toplevels.cend(); ++it) {
        if (it->id == windowId) {
            zwlr_foreign_toplevel_handle_v1_activate(it.key(), m_connection.seat());
            m_connection.flush();
            // True means the request was sent, not that the compositor obeyed it.
            return true;
        }
    }
    return false;
}

} // namespace tesmor

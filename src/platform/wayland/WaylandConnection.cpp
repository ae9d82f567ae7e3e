#include "platform/wayland/WaylandConnection.h"

#include "ext-data-control-v1-client-protocol.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <QSocketNotifier>

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tesmor {

namespace {

const wl_registry_listener registryListener = {
    [](void *data, wl_registry *, uint32_t name, const char *interface, uint32_t version) {
        auto &offered = *static_cast<WaylandConnection::Offered *>(data);
        if (std::strcmp(interface, wl_seat_interface.name) == 0 && !offered.seat) {
            offered.seat = name;
            offered.seatVersion = version;
        } else if (std::strcmp(interface, ext_data_control_manager_v1_interface.name) == 0) {
            offered.extDataControl = name;
        } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
            offered.wlrDataControl = name;
            offered.wlrDataControlVersion = version;
        } else if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0) {
            offered.toplevels = name;
            offered.toplevelsVersion = version;
        } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
            offered.virtualKeyboards = name;
        }
    },
    [](void *, wl_registry *, uint32_t) {},
};

} // namespace

std::unique_ptr<WaylandConnection> WaylandConnection::connectToSession()
{
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return nullptr;
    std::unique_ptr<WaylandConnection> connection(new WaylandConnection(display));
    if (connection->isBroken())
        return nullptr;
    return connection;
}

WaylandConnection::WaylandConnection(wl_display *display) : m_display(display)
{
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &registryListener, &m_offered);
    // Setting up waits for the compositor once, at start: it answers at once. Globals announced
    // later are noted but not bound by services that already exist.
    if (wl_display_roundtrip(m_display) < 0) {
        m_broken = true;
        return;
    }
    if (m_offered.seat)
        m_seat = reinterpret_cast<wl_seat *>(bind(m_offered.seat, &wl_seat_interface, std::min<uint32_t>(m_offered.seatVersion, 5)));
    m_notifier = new QSocketNotifier(wl_display_get_fd(m_display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &WaylandConnection::readEvents);
    flush();
}

WaylandConnection::~WaylandConnection()
{
    delete m_notifier;
    if (m_seat)
        wl_proxy_destroy(reinterpret_cast<wl_proxy *>(m_seat));
    if (m_registry)
        wl_proxy_destroy(reinterpret_cast<wl_proxy *>(m_registry));
    wl_display_flush(m_display);
    wl_display_disconnect(m_display);
}

wl_proxy *WaylandConnection::bind(uint32_t name, const wl_interface *interface, uint32_t version)
{
    return reinterpret_cast<wl_proxy *>(wl_registry_bind(m_registry, name, interface, version));
}

void WaylandConnection::flush()
{
    if (!m_broken && wl_display_flush(m_display) < 0 && errno != EAGAIN)
        markBroken();
}

void WaylandConnection::roundtrip()
{
    if (!m_broken && wl_display_roundtrip(m_display) < 0)
        markBroken();
}

void WaylandConnection::readEvents()
{
    // Events a roundtrip has already read wait in the queue: dispatch them first.
    while (wl_display_prepare_read(m_display) != 0) {
        if (wl_display_dispatch_pending(m_display) < 0)
            return markBroken();
    }
    if (wl_display_read_events(m_display) < 0 || wl_display_dispatch_pending(m_display) < 0)
        return markBroken();
    flush();
}

void WaylandConnection::markBroken()
{
    if (m_broken)
        return;
    m_broken = true;
    if (m_notifier)
        m_notifier->setEnabled(false);
    Q_EMIT broken();
}

} // namespace tesmor

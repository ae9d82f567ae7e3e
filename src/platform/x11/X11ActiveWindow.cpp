/*
 * Finds the focused top-level window from the root's EWMH property and names its application
 * through desktop-entry lookups, and it activates windows by sending a client message to the root.
 * Every property read goes through property, which returns empty bytes for a missing or mistyped
 * value. front checks for Tesmor's own windows first: a hidden one counts as no front window.
 * Other windows are matched by WM_CLASS first, then by the executable of their process, and
 * otherwise named by their class.
 */
#include "platform/x11/X11ActiveWindow.h"

#include "platform/DesktopEntryLookup.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace tesmor {

X11ActiveWindow::X11ActiveWindow(X11Display display, const DesktopEntryLookup &entries)
    : m_display(display)
    , m_entries(entries)
    , m_activeWindow(display.atom("_NET_ACTIVE_WINDOW"))
    , m_wmPid(display.atom("_NET_WM_PID"))
{
}

// The length asked for is rounded up to whole 32-bit units: maxLength 4 asks for 1 unit, 5 asks
// for 2 units (8 bytes) and 1024 asks for 256. Longer values are cut there.
QByteArray X11ActiveWindow::property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, uint32_t maxLength) const
{
    xcb_connection_t *connection = m_display.connection;
    // The length is counted in 32-bit units.
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, (maxLength + 3) / 4), nullptr);
    QByteArray value;
    // A failed request (null reply) or a property of another type gives an empty array, which
    // callers treat as absent.
    if (reply && reply->type == type)
        value = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
    // xcb replies are malloc'd and belong to the caller; free also accepts null.
    std::free(reply);
    return value;
}

std::optional<FrontWindow> X11ActiveWindow::front() const
{
    const QByteArray active = property(m_display.root, m_activeWindow, XCB_ATOM_WINDOW, 4);
    // Anything but exactly one 32-bit window id counts as no active window.
    if (active.size() != 4)
        return std::nullopt;
    xcb_window_t window;
    std::memcpy(&window, active.constData(), 4);
    if (window == XCB_WINDOW_NONE)
        return std::nullopt;

    FrontWindow front;
    front.windowId = window;
    const QByteArray pidBytes = property(window, m_wmPid, XCB_ATOM_CARDINAL, 4);
    uint32_t pid = 0;
    if (pidBytes.size() == 4)
        std::memcpy(&pid, pidBytes.constData(), 4);
    // A pid of 0 means the window gave none, so it cannot be one of ours.
    if (pid != 0 && pid_t(pid) == getpid()) {
        // A window manager may go on naming a window of ours that has been hidden since (with
        // nothing else to activate, openbox does): that is no front window at all.
        const QList<QWindow *> ours = QGuiApplication::topLevelWindows();
        const bool shown = std::any_of(ours.cbegin(), ours.cend(),
                                       [&](const QWindow *own) { return own->winId() == window && own->isVisible(); });
        if (!shown)
            return std::nullopt;
        front.appId = QLatin1String(ownDesktopId);
        front.appName = QStringLiteral("Tesmor");
        return front;
    }

    // WM_CLASS holds two NUL-terminated strings: the instance name, then the class.
    const QList<QByteArray> names = property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 1024).split('\0');
    // With fewer than two parts, value(1) is empty and no class lookup is done.
    const QString windowClass = QString::fromLocal8Bit(names.value(1));
    std::optional<DesktopEntry> entry;
    if (!windowClass.isEmpty())
        entry = m_entries.byWindowClass(windowClass);
    // The /proc/<pid>/exe link gives the process's program. An empty target, for example from an
    // unreadable link, skips this lookup.
    if (!entry && pid != 0) {
        const QString executable = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        if (!executable.isEmpty())
            entry = m_entries.byExecutable(executable);
    }
    // With no entry found, both the id and the name are the window class, which may be empty.
    front.appId = entry ? entry->id : windowClass;
    front.appName = entry ? entry->name : windowClass;
    return front;
}

bool X11ActiveWindow::activate(quint64 windowId)
{
    // Zero-initialised, so the unused data words are sent as 0.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xcb_window_t(windowId);
    message.type = m_activeWindow;
    message.data.data32[0] = 2; // source indication: a pager, which window managers obey without question
    message.data.data32[1] = XCB_CURRENT_TIME;
    // The checked send and xcb_request_check wait for the server's answer. True means the server
    // accepted the event, not that the window was activated.
    xcb_void_cookie_t sent = xcb_send_event_checked(
        m_display.connection, 0, m_display.root,
        XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, reinterpret_cast<const char *>(&message));
    xcb_generic_error_t *error = xcb_request_check(m_display.connection, sent);
    const bool sentWell = error == nullptr;
    std::free(error);
    return sentWell;
}

} // namespace tesmor

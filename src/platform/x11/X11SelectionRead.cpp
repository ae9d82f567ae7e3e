/*
 * Reads another program's X selection by the ICCCM protocol over a short-lived connection of its
 * own. readSelectionTarget creates an input-only window and asks the owner to convert the
 * selection into a property on it. After SelectionNotify it takes the property whole or, for INCR,
 * reads and deletes part after part as PropertyNotify events announce them. waitFor pumps events
 * with poll() in between, and each read asks for at most one byte over the limit.
 * readSelectionTargets reads TARGETS this way and names the atoms over a second connection.
 */
#include "platform/x11/X11SelectionRead.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <poll.h>

namespace tesmor {

namespace {

struct FreeWithFree {
    // xcb hands out replies and events allocated with malloc, so they are released with free.
    void operator()(void *pointer) const { std::free(pointer); }
};
template<typename T>
using XcbReply = std::unique_ptr<T, FreeWithFree>;

xcb_atom_t internAtom(xcb_connection_t *connection, const QByteArray &name)
{
    const XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData()), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The next event `wanted` accepts, or null after `idleTimeoutMs` without one (or a broken connection).
XcbReply<xcb_generic_event_t> waitFor(xcb_connection_t *connection, int idleTimeoutMs,
                                      const std::function<bool(const xcb_generic_event_t &)> &wanted)
{
    using Clock = std::chrono::steady_clock;
    // The deadline starts anew with each call, so idleTimeoutMs bounds each silence, not the whole
    // transfer.
    const auto deadline = Clock::now() + std::chrono::milliseconds(idleTimeoutMs);
    for (;;) {
        // Queued events are drained first; any the predicate rejects are dropped for good.
        while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection)}) {
            if (wanted(*event))
                return event;
        }
        if (xcb_connection_has_error(connection))
            return nullptr;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return nullptr;
        // Wakes when data arrives or the time left runs out; the loop then polls events and checks
        // the deadline again.
        pollfd readable{xcb_get_file_descriptor(connection), POLLIN, 0};
        ::poll(&readable, 1, int(left));
    }
}

uint8_t typeOf(const xcb_generic_event_t &event)
{
    // Drops the bit that marks events sent by SendEvent.
    return event.response_type & 0x7f;
}

} // namespace

std::optional<QByteArray> readSelectionTarget(const QByteArray &selection, const QByteArray &target, qsizetype maxBytes,
                                              int idleTimeoutMs)
{
    int screenNumber = 0;
    // Connects to the display named by DISPLAY, and xcb_connect sets screenNumber. Disconnecting
    // on every return also destroys the window.
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t *)> owned(xcb_connect(nullptr, &screenNumber), xcb_disconnect);
    xcb_connection_t *connection = owned.get();
    if (xcb_connection_has_error(connection))
        return std::nullopt;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem <= 0)
        return std::nullopt;
    const xcb_screen_t *screen = screens.data;

    // The owner puts the data into a property of a window of ours; PropertyNotify tells of each part.
    const xcb_window_t window = xcb_generate_id(connection);
    // Property-change events are what announce each part of an INCR transfer.
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      screen->root_visual, XCB_CW_EVENT_MASK, &events);
    const xcb_atom_t selectionAtom = internAtom(connection, selection);
    const xcb_atom_t wanted = internAtom(connection, target);
    const xcb_atom_t incremental = internAtom(connection, "INCR");
    const xcb_atom_t property = internAtom(connection, "TESMOR_CLIPBOARD");
    // Any atom that could not be interned ends the read.
    if (!selectionAtom || !wanted || !incremental || !property)
        return std::nullopt;
    xcb_convert_selection(connection, window, selectionAtom, wanted, property, XCB_CURRENT_TIME);
    xcb_flush(connection);

    const auto notified = waitFor(connection, idleTimeoutMs, [](const xcb_generic_event_t &event) {
        return typeOf(event) == XCB_SELECTION_NOTIFY;
    });
    // Property None means the owner refused the target, or the selection had no owner.
    if (!notified || reinterpret_cast<const xcb_selection_notify_event_t *>(notified.get())->property == XCB_ATOM_NONE)
        return std::nullopt;

    // One more byte than allowed is asked for, so that an oversized value shows without reading it all.
    const auto readProperty = [&](qsizetype room) {
        // Lengths go in 4-byte units: room 10 asks for (10 + 1 + 3) / 4 = 3 units, 12 bytes,
        // enough to see an 11th byte.
        const uint32_t units = uint32_t(std::min<qsizetype>((room + 1 + 3) / 4, UINT32_MAX));
        return XcbReply<xcb_get_property_reply_t>(xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, units), nullptr));
    };
    const auto removeProperty = [&] {
        xcb_delete_property(connection, window, property);
        xcb_flush(connection);
    };
    XcbReply<xcb_get_property_reply_t> reply = readProperty(maxBytes);
    if (!reply)
        return std::nullopt;
    if (reply->type != incremental) {
        const qsizetype length = xcb_get_property_value_length(reply.get());
        removeProperty();
        // With maxBytes 10, an 11-byte value is read whole and fails on length. A 13-byte value
        // leaves bytes_after 1.
        if (reply->bytes_after > 0 || length > maxBytes)
            return std::nullopt;
        return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())), length);
    }

    // Incremental: the value is a lower bound of the size. Deleting the property asks for the
    // first part; each part is read and deleted in turn; an empty part ends the transfer.
    if (xcb_get_property_value_length(reply.get()) >= 4) {
        quint32 lowerBound = 0;
        std::memcpy(&lowerBound, xcb_get_property_value(reply.get()), sizeof lowerBound);
        // A value shorter than 4 bytes skips this early check; the size limit is then enforced
        // part by part.
        if (qsizetype(lowerBound) > maxBytes)
            return std::nullopt;
    }
    QByteArray data;
    // Room for the most that is kept, so that growing never copies: the pages are only taken as
    // the parts fill them.
    data.reserve(maxBytes + 1);
    // The owner starts sending only after it sees this deletion.
    removeProperty();
    for (;;) {
        const auto part = waitFor(connection, idleTimeoutMs, [&](const xcb_generic_event_t &event) {
            if (typeOf(event) != XCB_PROPERTY_NOTIFY)
                return false;
            const auto &change = reinterpret_cast<const xcb_property_notify_event_t &>(event);
            // Our own deletions also raise PropertyNotify, with state Delete, and must not count
            // as new parts.
            return change.window == window && change.atom == property && change.state == XCB_PROPERTY_NEW_VALUE;
        });
        if (!part)
            return std::nullopt;
        // The room shrinks as data grows, so every part is read with one byte of slack beyond the
        // limit.
        reply = readProperty(maxBytes - data.size());
        if (!reply)
            return std::nullopt;
        const qsizetype length = xcb_get_property_value_length(reply.get());
        // Leaving now (the window goes with the connection) stops the owner from sending more.
        if (reply->bytes_after > 0 || data.size() + length > maxBytes)
            return std::nullopt;
        removeProperty();
        // The empty part's property was deleted above, which the owner expects before the transfer
        // ends.
        if (length == 0)
            return data;
        data.append(static_cast<const char *>(xcb_get_property_value(reply.get())), length);
    }
}

std::optional<QList<QByteArray>> readSelectionTargets(const QByteArray &selection, int idleTimeoutMs)
{
    // A program that lists more types than this is not handing over a clip.
    constexpr qsizetype maxBytes = 4096 * sizeof(xcb_atom_t);
    // 4096 atoms of 4 bytes each, which is 16384 bytes.
    const std::optional<QByteArray> atoms = readSelectionTarget(selection, "TARGETS", maxBytes, idleTimeoutMs);
    if (!atoms)
        return std::nullopt;
    // readSelectionTarget's connection is already closed. Atom numbers are server-wide, so a fresh
    // connection can name them.
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t *)> owned(xcb_connect(nullptr, nullptr), xcb_disconnect);
    if (xcb_connection_has_error(owned.get()))
        return std::nullopt;
    return atomNames(owned.get(), *atoms);
}

QList<QByteArray> atomNames(xcb_connection_t *connection, const QByteArray &atoms)
{
    QList<xcb_get_atom_name_cookie_t> cookies;
    // Trailing bytes that do not fill a whole atom are ignored. All requests go out before any
    // reply is awaited, so the lookups cost one round trip.
    for (qsizetype at = 0; at + qsizetype(sizeof(xcb_atom_t)) <= atoms.size(); at += sizeof(xcb_atom_t)) {
        xcb_atom_t atom = XCB_ATOM_NONE;
        std::memcpy(&atom, atoms.constData() + at, sizeof atom);
        cookies.append(xcb_get_atom_name(connection, atom));
    }
    QList<QByteArray> names;
    for (const xcb_get_atom_name_cookie_t &cookie : std::as_const(cookies)) {
        const XcbReply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(connection, cookie, nullptr));
        if (reply)
            names.append(QByteArray(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get())));
    }
    return names;
}

} // namespace tesmor

/*
 * Sends keyboard shortcuts through a Wayland virtual keyboard. The constructor passes a fixed US
 * XKB keymap to the compositor through an in-memory file and creates the keyboard on the
 * connection's seat. sendChord then presses the modifiers, taps one key, releases the modifiers in
 * reverse order and flushes. If the manager global or the seat is missing, the connection is
 * broken or the keymap cannot be written, m_keyboard stays null. canSend then reports false and
 * sendChord does nothing. key and modifiers only queue requests, and the flush at the end of
 * sendChord sends them together.
 */
#include "platform/wayland/WaylandKeySender.h"

#include "platform/wayland/WaylandConnection.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <QElapsedTimer>

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

namespace tesmor {

namespace {

// The compositor compiles the keymap with the system's XKB data.
constexpr char keymap[] = "xkb_keymap {\n"
                          "  xkb_keycodes { include \"evdev+aliases(qwerty)\" };\n"
                          "  xkb_types { include \"complete\" };\n"
                          "  xkb_compat { include \"complete\" };\n"
                          "  xkb_symbols { include \"pc+us+inet(evdev)\" };\n"
                          "};\n";

// Linux input event codes (linux/input-event-codes.h) of the keys a chord uses.
constexpr uint32_t keyLeftCtrl = 29;
constexpr uint32_t keyLeftShift = 42;
constexpr uint32_t keyInsert = 110;
// The letters by their place on a US keyboard, 'a' to 'z'.
constexpr uint32_t letterKeys[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                     49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
// Modifier bits of the standard XKB types: Shift is the first, Control the third.
constexpr uint32_t shiftMask = 1u << 0;
constexpr uint32_t controlMask = 1u << 2;
constexpr uint32_t keymapFormatXkbV1 = 1; // wl_keyboard.keymap_format.xkb_v1

// Milliseconds since the first call. The static lambda runs once and starts the clock, so the
// first key event carries a time near 0. The cast to 32 bits wraps after 2^32 ms, about 49.7 days.
uint32_t timestamp()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return uint32_t(clock.elapsed());
}

} // namespace

WaylandKeySender::WaylandKeySender(WaylandConnection &connection) : m_connection(connection)
{
    const WaylandConnection::Offered &offered = connection.offered();
    if (connection.isBroken() || !offered.virtualKeyboards || !connection.seat())
        return;
    // The keymap reaches the compositor as a file descriptor. sizeof keymap includes the
    // terminating NUL, so both the write and the size sent in the keymap request count it.
    // MFD_CLOEXEC keeps the descriptor out of child processes.
    const int fd = memfd_create("tesmor-keymap", MFD_CLOEXEC);
    if (fd < 0 || write(fd, keymap, sizeof keymap) != ssize_t(sizeof keymap)) {
        if (fd >= 0)
            close(fd);
        return;
    }
    auto *manager = reinterpret_cast<zwp_virtual_keyboard_manager_v1 *>(
        connection.bind(offered.virtualKeyboards, &zwp_virtual_keyboard_manager_v1_interface, 1));
    m_keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, connection.seat());
    // The keymap is sent right after creation, before any key or modifiers request can use the
    // keyboard.
    zwp_virtual_keyboard_v1_keymap(m_keyboard, keymapFormatXkbV1, fd, sizeof keymap);
    // The manager has no destructor request; the keyboard lives on without its proxy.
    wl_proxy_destroy(reinterpret_cast<wl_proxy *>(manager));
    close(fd);
    // Requests wait in the client's buffer until flushed; flushing here sends the keyboard and its
    // keymap before the first chord.
    connection.flush();
}

WaylandKeySender::~WaylandKeySender()
{
    // On a broken connection no request can go out, so only the pointer is left.
    if (m_keyboard && !m_connection.isBroken()) {
        zwp_virtual_keyboard_v1_destroy(m_keyboard);
        m_connection.flush();
    }
}

bool WaylandKeySender::canSend() const
{
    return m_keyboard && !m_connection.isBroken();
}

void WaylandKeySender::key(uint32_t evdevCode, bool pressed)
{
    zwp_virtual_keyboard_v1_key(m_keyboard, timestamp(), evdevCode,
                                pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
}

void WaylandKeySender::modifiers(uint32_t depressed)
{
    // Latched, locked and group are sent as 0, so the state the compositor holds is exactly the
    // held modifiers.
    zwp_virtual_keyboard_v1_modifiers(m_keyboard, depressed, 0, 0, 0);
}

void WaylandKeySender::sendChord(Modifiers chord, Qt::Key qtKey)
{
    const bool letter = qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z;
    // Only A–Z and Insert have key codes here; any other key is dropped without a message.
    if (!canSend() || !(letter || qtKey == Qt::Key_Insert))
        return;
    uint32_t held = 0;
    if (chord & control) {
        key(keyLeftCtrl, true);
        held |= controlMask;
    }
    if (chord & shift) {
        key(keyLeftShift, true);
        held |= shiftMask;
    }
    // The modifier state is sent explicitly along with the modifier key presses. For example,
    // control plus shift gives held = 4 | 1 = 5.
    modifiers(held);
    // Qt's letter keys are consecutive, so Qt::Key_V - Qt::Key_A = 21 selects letterKeys[21].
    const uint32_t pressed = letter ? letterKeys[qtKey - Qt::Key_A] : keyInsert;
    key(pressed, true);
    key(pressed, false);
    // Modifiers are released in the reverse order of pressing: shift, then control.
    if (chord & shift)
        key(keyLeftShift, false);
    if (chord & control)
        key(keyLeftCtrl, false);
    // Clearing the state leaves no modifier held after the chord.
    modifiers(0);
    m_connection.flush();
}

} // namespace tesmor

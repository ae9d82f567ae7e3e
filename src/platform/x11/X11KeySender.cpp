/*
 * Types key chords into the window that has the keyboard through XTest, and pins windows to every
 * desktop through _NET_WM_DESKTOP. Each faked key is found by a fresh lookup in the keyboard map.
 * Presses and releases nest around the main key, and one flush sends the whole chord.
 */
#include "platform/x11/X11KeySender.h"

#include <xcb/xtest.h>

#include <cstdlib>

namespace tesmor {

namespace {

constexpr xcb_keysym_t keysymControlL = 0xffe3;
constexpr xcb_keysym_t keysymShiftL = 0xffe1;
constexpr xcb_keysym_t keysymInsert = 0xff63;

} // namespace

X11KeySender::X11KeySender(X11Display display) : m_display(display) {}

bool X11KeySender::canSend() const
{
    // Null data or `present` false means the server lacks XTest, so no chord can be sent.
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(m_display.connection, &xcb_test_id);
    return extension && extension->present;
}

xcb_keycode_t X11KeySender::keycodeOf(xcb_keysym_t keysym) const
{
    const xcb_setup_t *setup = xcb_get_setup(m_display.connection);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t *reply = xcb_get_keyboard_mapping_reply(
        m_display.connection, xcb_get_keyboard_mapping(m_display.connection, setup->min_keycode, uint8_t(count)), nullptr);
    xcb_keycode_t found = 0;
    if (reply) {
        const xcb_keysym_t *keysyms = xcb_get_keyboard_mapping_keysyms(reply);
        const int perKeycode = reply->keysyms_per_keycode;
        // Scans the flat table row by row, so the lowest keycode that holds the keysym in any
        // column wins. Dividing by perKeycode recovers the row: with 7 per keycode, i = 26 is
        // min_keycode + 3.
        for (int i = 0; i < count * perKeycode && !found; ++i) {
            if (keysyms[i] == keysym)
                found = xcb_keycode_t(setup->min_keycode + i / perKeycode);
        }
    }
    std::free(reply);
    return found;
}

void X11KeySender::fake(uint8_t type, xcb_keysym_t keysym)
{
    // A keysym with no key in the current map is skipped, and nothing is sent for it.
    if (const xcb_keycode_t keycode = keycodeOf(keysym))
        xcb_test_fake_input(m_display.connection, type, keycode, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
}

void X11KeySender::sendChord(Modifiers modifiers, Qt::Key qtKey)
{
    // Latin letters have their lower-case ASCII code as keysym.
    const xcb_keysym_t key = qtKey == Qt::Key_Insert ? keysymInsert : xcb_keysym_t('a' + (qtKey - Qt::Key_A));
    // The keysym above is computed before this check but used only after it; any key other than
    // Insert or A–Z sends nothing.
    if (qtKey != Qt::Key_Insert && (qtKey < Qt::Key_A || qtKey > Qt::Key_Z))
        return;
    // Modifiers go down before the key and up after it, in reverse order. Ctrl+Shift+V sends
    // Control, Shift and v down, then v, Shift and Control up.
    if (modifiers & control)
        fake(XCB_KEY_PRESS, keysymControlL);
    if (modifiers & shift)
        fake(XCB_KEY_PRESS, keysymShiftL);
    fake(XCB_KEY_PRESS, key);
    fake(XCB_KEY_RELEASE, key);
    if (modifiers & shift)
        fake(XCB_KEY_RELEASE, keysymShiftL);
    if (modifiers & control)
        fake(XCB_KEY_RELEASE, keysymControlL);
    xcb_flush(m_display.connection);
}

X11DesktopPinning::X11DesktopPinning(X11Display display)
    : m_display(display)
    , m_wmDesktop(display.atom("_NET_WM_DESKTOP"))
{
}

void X11DesktopPinning::pinToAllDesktops(quint64 windowId)
{
    const uint32_t allDesktops = 0xFFFFFFFF;
    xcb_change_property(m_display.connection, XCB_PROP_MODE_REPLACE, xcb_window_t(windowId), m_wmDesktop,
                        XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    // The property is only queued until this flush sends it.
    xcb_flush(m_display.connection);
}

} // namespace tesmor

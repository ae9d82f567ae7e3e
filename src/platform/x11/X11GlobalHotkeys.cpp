/*
 * Turns hot keys into passive key grabs on the root window and reports their presses through Qt's
 * native event filter, which the constructor installs. grab() drops the previous set, finds the
 * modifier bit that Num Lock sits on, maps each binding's letter or digit to a keycode, and grabs
 * it under four lock states. It keeps a binding only when all four grabs succeed. The filter
 * matches key events on the root against the stored grabs with the lock bits masked out. It uses
 * remembered release times to skip auto-repeat.
 */
#include "platform/x11/X11GlobalHotkeys.h"

#include <QCoreApplication>

#include <cstdlib>

namespace tesmor {

namespace {

constexpr uint32_t numLockKeysym = 0xff7f;
// Indexed by the row of the server's modifier map: row 0 is Shift and row 7 is Mod5, the order in
// which xcb_get_modifier_mapping lists them.
constexpr uint16_t modifierMasks[8] = {XCB_MOD_MASK_SHIFT, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_CONTROL, XCB_MOD_MASK_1,
                                       XCB_MOD_MASK_2,     XCB_MOD_MASK_3,    XCB_MOD_MASK_4,       XCB_MOD_MASK_5};

// Letters and digits: the keysym is the character itself (lower case for letters); 0 = not supported.
uint32_t keysymFor(Qt::Key key)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return uint32_t('a' + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return uint32_t(key);
    return 0;
}

uint16_t modifiersFor(Qt::KeyboardModifiers modifiers)
{
    // Alt and Meta are fixed to Mod1 and Mod4 here and are not read from the modifier map, unlike
    // Num Lock.
    uint16_t mask = 0;
    if (modifiers & Qt::ShiftModifier)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & Qt::AltModifier)
        mask |= XCB_MOD_MASK_1;
    if (modifiers & Qt::MetaModifier)
        mask |= XCB_MOD_MASK_4; // Super
    return mask;
}

} // namespace

X11GlobalHotkeys::X11GlobalHotkeys(X11Display display) : m_display(display)
{
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11GlobalHotkeys::~X11GlobalHotkeys()
{
    release();
    // The application may already be gone when this object is destroyed late.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

xcb_keycode_t X11GlobalHotkeys::keycodeFor(uint32_t keysym) const
{
    xcb_connection_t *connection = m_display.connection;
    const xcb_setup_t *setup = xcb_get_setup(connection);
    // The server's keycode range, for example 8 to 255, which gives 248 rows.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t *mapping = xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, uint8_t(count)), nullptr);
    if (!mapping)
        return 0;
    const xcb_keysym_t *keysyms = xcb_get_keyboard_mapping_keysyms(mapping);
    const int perKeycode = mapping->keysyms_per_keycode;
    xcb_keycode_t found = 0;
    // Walks column by column, so every key's first keysym is checked before any second one. A key
    // whose plain symbol matches wins over one that gives it only with Shift. Gives 0 when no key
    // matches or the mapping request fails.
    for (int column = 0; column < perKeycode && !found; ++column) {
        for (int i = 0; i < count && !found; ++i) {
            if (keysyms[i * perKeycode + column] == keysym)
                found = xcb_keycode_t(setup->min_keycode + i);
        }
    }
    std::free(mapping);
    return found;
}

QList<uint16_t> X11GlobalHotkeys::lockCombinations() const
{
    // No locks, Caps Lock, Num Lock's bits alone, and both. With Num Lock unmapped the mask is
    // Caps Lock only, so the last two entries repeat the first two.
    return {0, XCB_MOD_MASK_LOCK, uint16_t(m_lockMask & ~XCB_MOD_MASK_LOCK), m_lockMask};
}

QList<int> X11GlobalHotkeys::grab(const QList<Binding> &bindings, std::function<void(int id)> pressed)
{
    release();
    m_pressed = std::move(pressed);
    xcb_connection_t *connection = m_display.connection;

    // Num Lock's modifier bit depends on the keyboard map.
    m_lockMask = XCB_MOD_MASK_LOCK;
    // Every modifier row that lists the Num Lock keycode adds its bit. With Num Lock in row 4,
    // m_lockMask becomes LOCK | MOD_2.
    const xcb_keycode_t numLock = keycodeFor(numLockKeysym);
    if (xcb_get_modifier_mapping_reply_t *map =
            xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr)) {
        const xcb_keycode_t *keycodes = xcb_get_modifier_mapping_keycodes(map);
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int i = 0; i < map->keycodes_per_modifier; ++i) {
                // Empty slots of the modifier map hold keycode 0, so a Num Lock that was not found
                // must not match them.
                if (numLock && keycodes[modifier * map->keycodes_per_modifier + i] == numLock)
                    m_lockMask |= modifierMasks[modifier];
            }
        }
        std::free(map);
    }

    QList<int> failed;
    for (const Binding &binding : bindings) {
        const uint32_t keysym = keysymFor(binding.keys.key());
        // Keys without a keysym here and keysyms absent from the map fail at once, and their
        // binding id is returned in `failed`.
        const xcb_keycode_t keycode = keysym ? keycodeFor(keysym) : 0;
        if (!keycode) {
            failed.append(binding.id);
            continue;
        }
        const uint16_t modifiers = modifiersFor(binding.keys.keyboardModifiers());
        QList<Grab> taken;
        bool refused = false;
        for (const uint16_t locks : lockCombinations()) {
            const Grab grab{keycode, uint16_t(modifiers | locks), binding.id};
            // A checked request and xcb_request_check wait for the server, so a grab that another
            // client already holds shows up here as an error, binding by binding.
            const xcb_void_cookie_t cookie = xcb_grab_key_checked(connection, 1, m_display.root, grab.modifiers,
                                                                  keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            if (xcb_generic_error_t *error = xcb_request_check(connection, cookie)) {
                std::free(error);
                refused = true;
            } else {
                taken.append(grab);
            }
        }
        if (refused) {
            // Half a hot key (working only with some lock states) would be worse than none.
            for (const Grab &grab : taken)
                xcb_ungrab_key(connection, grab.keycode, m_display.root, grab.modifiers);
            failed.append(binding.id);
        } else {
            m_grabs.append(taken);
        }
    }
    // Also sends the ungrabs of refused bindings; the grabs themselves were already flushed by the
    // checks.
    xcb_flush(connection);
    return failed;
}

void X11GlobalHotkeys::release()
{
    for (const Grab &grab : std::as_const(m_grabs))
        xcb_ungrab_key(m_display.connection, grab.keycode, m_display.root, grab.modifiers);
    if (!m_grabs.isEmpty())
        xcb_flush(m_display.connection);
    m_grabs.clear();
    m_pressed = nullptr;
    // Old release times would otherwise be compared with presses of new bindings.
    m_lastRelease.clear();
}

bool X11GlobalHotkeys::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    // Without grabs every event passes through untouched.
    if (m_grabs.isEmpty() || eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // Clearing the top bit, which marks events sent by SendEvent, treats those events like real
    // ones.
    const uint8_t type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    const auto *key = reinterpret_cast<const xcb_key_press_event_t *>(event);
    if (key->event != m_display.root)
        return false;
    // Lock bits are stripped on both sides and only the eight modifier bits are kept, dropping
    // mouse-button bits. So Ctrl+Caps Lock+A matches a grab for Ctrl+A.
    const uint16_t state = key->state & ~m_lockMask & 0xff;
    for (const Grab &grab : std::as_const(m_grabs)) {
        if (grab.keycode != key->detail || (grab.modifiers & ~m_lockMask) != state)
            continue;
        if (type == XCB_KEY_RELEASE) {
            // Releases are consumed too, so the focused window sees neither half of the hot key.
            m_lastRelease.insert(key->detail, key->time);
        } else if (m_lastRelease.value(key->detail, XCB_CURRENT_TIME) != key->time && m_pressed) {
            // Auto-repeat sends a release and a press with one time stamp: only a new press counts.
            // A copy, because the callback may release the grabs and with them m_pressed.
            const auto pressed = m_pressed;
            pressed(grab.id);
        }
        // Returning true stops Qt from handling the event any further.
        return true;
    }
    return false;
}

} // namespace tesmor

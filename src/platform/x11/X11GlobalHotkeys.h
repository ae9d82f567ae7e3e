#pragma once

#include "platform/GlobalHotkeys.h"
#include "platform/x11/X11Display.h"

#include <QAbstractNativeEventFilter>
#include <QHash>

namespace tesmor {

// Hot keys as passive key grabs on the root window, taken with every combination of the lock
// modifiers (Caps Lock, Num Lock) so that they work whatever the lock state. The key presses reach
// this process through Qt's native event filter, on the UI thread.
class X11GlobalHotkeys final : public GlobalHotkeys, private QAbstractNativeEventFilter {
public:
    explicit X11GlobalHotkeys(X11Display display);
    ~X11GlobalHotkeys() override;

    QList<int> grab(const QList<Binding> &bindings, std::function<void(int id)> pressed) override;
    void release() override;

private:
    struct Grab {
        xcb_keycode_t keycode;
        uint16_t modifiers;
        int id;
    };

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;
    QList<uint16_t> lockCombinations() const;
    xcb_keycode_t keycodeFor(uint32_t keysym) const;

    X11Display m_display;
    QList<Grab> m_grabs;
    std::function<void(int)> m_pressed;
    QHash<xcb_keycode_t, xcb_timestamp_t> m_lastRelease; // tells auto-repeat from a new press
    uint16_t m_lockMask = XCB_MOD_MASK_LOCK;
};

} // namespace tesmor

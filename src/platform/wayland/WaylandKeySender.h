#pragma once

#include "platform/KeySender.h"

struct zwp_virtual_keyboard_v1;

namespace tesmor {

class WaylandConnection;

// Key presses through a virtual keyboard (zwp_virtual_keyboard_v1, offered by wlroots
// compositors): the compositor delivers them to the surface that has the keyboard focus, like
// typed ones. The keyboard carries a US layout of its own, so the letters are where Tesmor expects
// them whatever the user's layout.
class WaylandKeySender final : public KeySender {
public:
    explicit WaylandKeySender(WaylandConnection &connection);
    ~WaylandKeySender() override;

    bool canSend() const override;
    void sendChord(Modifiers modifiers, Qt::Key key) override;

private:
    void key(uint32_t evdevCode, bool pressed);
    void modifiers(uint32_t depressed);

    WaylandConnection &m_connection;
    zwp_virtual_keyboard_v1 *m_keyboard = nullptr;
};

} // namespace tesmor

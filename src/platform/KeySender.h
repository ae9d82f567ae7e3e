#pragma once

#include <QtGlobal>
#include <qnamespace.h>

namespace tesmor {

// Synthetic key presses, delivered to whichever window has the keyboard.
class KeySender {
public:
    enum Modifier { control = 1, shift = 2 };
    Q_DECLARE_FLAGS(Modifiers, Modifier)

    virtual ~KeySender() = default;
    // False where synthetic input cannot reach other programs (no XTest, a Wayland session).
    virtual bool canSend() const = 0;
    // Presses the modifiers, then `key` (a Latin letter, Qt::Key_A…Qt::Key_Z, or Qt::Key_Insert),
    // then releases the key and the modifiers, in this order.
    virtual void sendChord(Modifiers modifiers, Qt::Key key) = 0;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(KeySender::Modifiers)

} // namespace tesmor

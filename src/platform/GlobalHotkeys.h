#pragma once

#include <QList>
#include <QString>
#include <QtCore/qnamespace.h>

#include <functional>

namespace tesmor {

// Key combinations that reach this process whichever window has the keyboard.
class GlobalHotkeys {
public:
    struct Binding {
        int id = 0;
        QKeyCombination keys;
        QString name;        // stable, for desktops that keep the user's own choice of keys by it
        QString description; // what the key does, for desktops that show the bindings
    };

    virtual ~GlobalHotkeys() = default;
    // Takes the combinations for this process and calls `pressed` with a binding's id, on the UI
    // thread from the event loop, each time it is pressed. Answers the ids of the bindings that
    // could not be taken (another program holds them, or the key does not exist).
    virtual QList<int> grab(const QList<Binding> &bindings, std::function<void(int id)> pressed) = 0;
    // Gives every combination taken by grab() back; nothing is called afterwards.
    virtual void release() = 0;
};

} // namespace tesmor

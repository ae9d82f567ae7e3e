#pragma once

#include "platform/GlobalHotkeys.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

namespace tesmor {

// Global hot keys through the desktop portal's GlobalShortcuts (KDE Plasma, GNOME 48 and later,
// Hyprland's portal): a session is made and the bindings are handed to the desktop, which lets the
// user confirm or change the keys; presses arrive as the portal's Activated signal. All of it is
// asynchronous: grab() returns at once and state() follows the portal's answers.
class PortalGlobalHotkeys final : public QObject, public GlobalHotkeys {
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)

public:
    enum class State {
        released, // nothing asked for
        binding,  // waiting for the portal (and the user's confirmation)
        bound,    // presses are delivered
        unavailable, // no portal with GlobalShortcuts, or the user declined
    };
    Q_ENUM(State)

    // The XDG shortcut text of a key combination ("LOGO+SHIFT+c"), as the portal takes it for
    // the preferred trigger; empty for a key it has no name for here.
    static QString triggerText(QKeyCombination keys);

    explicit PortalGlobalHotkeys(QDBusConnection bus, QObject *parent = nullptr);
    ~PortalGlobalHotkeys() override;

    // Nothing is refused at once: whether the portal takes the bindings shows in state().
    QList<int> grab(const QList<Binding> &bindings, std::function<void(int id)> pressed) override;
    // Closes the portal session; nothing is called afterwards.
    void release() override;

    State state() const { return m_state; }

    // The portal's Activated signal, taken whole (the bus delivers only to public slots).
public Q_SLOTS:
    void activated(const QDBusMessage &signal);

Q_SIGNALS:
    void stateChanged(PortalGlobalHotkeys::State state);

private:
    QCoro::Task<> bind(quint64 generation);
    void setState(State state);

    QDBusConnection m_bus;
    QList<Binding> m_bindings;
    std::function<void(int)> m_pressed;
    QString m_session;
    quint64 m_generation = 0; // a release or a new grab makes a bind still under way stale
    State m_state = State::released;
};

} // namespace tesmor

#pragma once

#include <QDBusConnection>
#include <QObject>

namespace tesmor {

// Tells when the desktop session locks (logind's Session.Lock, or the screen saver turning
// active) and when the machine is about to sleep (logind's PrepareForSleep). A bus that is not
// there simply never says anything.
class SessionWatcher : public QObject {
    Q_OBJECT

public:
    SessionWatcher(QDBusConnection systemBus, QDBusConnection sessionBus, QObject *parent = nullptr);

Q_SIGNALS:
    void locked();
    void suspending();

private Q_SLOTS:
    void sessionLocked();
    void prepareForSleep(bool starting);
    void screenSaverActive(bool active);
};

} // namespace tesmor

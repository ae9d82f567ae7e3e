#include "platform/login1/SessionWatcher.h"

namespace tesmor {

namespace {

const QString login1 = QStringLiteral("org.freedesktop.login1");

} // namespace

SessionWatcher::SessionWatcher(QDBusConnection systemBus, QDBusConnection sessionBus, QObject *parent)
    : QObject(parent)
{
    // Any session's object path: locking one more session than ours errs on the safe side.
    systemBus.connect(login1, QString(), QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Lock"), this,
                      SLOT(sessionLocked()));
    systemBus.connect(login1, QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
                      QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
    // GNOME, KDE and xfce4-screensaver answer under their own names and paths with this interface.
    sessionBus.connect(QString(), QString(), QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"),
                       this, SLOT(screenSaverActive(bool)));
    sessionBus.connect(QString(), QString(), QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("ActiveChanged"), this,
                       SLOT(screenSaverActive(bool)));
}

void SessionWatcher::sessionLocked()
{
    Q_EMIT locked();
}

void SessionWatcher::prepareForSleep(bool starting)
{
    // Also sent with false on waking up, which changes nothing.
    if (starting)
        Q_EMIT suspending();
}

void SessionWatcher::screenSaverActive(bool active)
{
    if (active)
        Q_EMIT locked();
}

} // namespace tesmor

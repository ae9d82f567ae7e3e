#include "platform/notify/StatusNotifierHost.h"

#include <QDBusConnectionInterface>

namespace tesmor {

namespace {

const QString watcherName = QStringLiteral("org.kde.StatusNotifierWatcher");

} // namespace

StatusNotifierHost::StatusNotifierHost(QDBusConnection bus, QObject *parent)
    : TrayHost(parent)
    , m_bus(bus)
    , m_watcher(watcherName, bus, QDBusServiceWatcher::WatchForRegistration)
{
    // Registered before the first look, so a watcher that comes in between is not missed.
    connect(&m_watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        m_watcher.setWatchMode(QDBusServiceWatcher::WatchMode());
        Q_EMIT appeared();
    });
    if (isPresent())
        m_watcher.setWatchMode(QDBusServiceWatcher::WatchMode());
}

bool StatusNotifierHost::isPresent() const
{
    const QDBusConnectionInterface *daemon = m_bus.interface();
    return daemon && daemon->isServiceRegistered(watcherName).value();
}

} // namespace tesmor

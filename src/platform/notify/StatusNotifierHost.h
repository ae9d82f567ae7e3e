#pragma once

#include "platform/TrayHost.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>

namespace tesmor {

// The tray of the StatusNotifierItem protocol (KDE Plasma, GNOME's AppIndicator extension, most
// panels): present while org.kde.StatusNotifierWatcher has an owner on `bus`. Its coming is
// watched on the bus, never polled.
class StatusNotifierHost final : public TrayHost {
    Q_OBJECT

public:
    explicit StatusNotifierHost(QDBusConnection bus, QObject *parent = nullptr);

    bool isPresent() const override;

private:
    QDBusConnection m_bus;
    QDBusServiceWatcher m_watcher;
};

} // namespace tesmor

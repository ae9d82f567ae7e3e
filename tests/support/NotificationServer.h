#pragma once

// The desktop's notification server (org.freedesktop.Notifications) as far as Tesmor uses it,
// served by the test itself on a bus it chooses: it records what is shown and invokes actions as
// a click on them does.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Shown {
        uint id;
        QString summary;
        QString body;
        QStringList actions;
    };

    static inline const QString name = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString path = QStringLiteral("/org/freedesktop/Notifications");

    // Serves on `bus`; false when the name is taken or the bus refuses.
    bool serveOn(QDBusConnection bus)
    {
        m_bus = bus;
        return bus.registerObject(path, this, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
            && bus.registerService(name);
    }
    void stop()
    {
        m_bus.unregisterService(name);
        m_bus.unregisterObject(path);
    }

    // Has the server report `action` of notification `id` invoked, as a click on it does.
    bool invoke(uint id, const QString &action)
    {
        QDBusMessage signal = QDBusMessage::createSignal(path, name, QStringLiteral("ActionInvoked"));
        signal << id << action;
        return m_bus.send(signal);
    }

    QList<Shown> shown;
    QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};

public Q_SLOTS:
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &, int)
    {
        shown.append({uint(shown.size() + 1), summary, body, actions});
        return shown.last().id;
    }
    QStringList GetCapabilities() { return capabilities; }

Q_SIGNALS:
    void ActionInvoked(uint id, const QString &action);
    void NotificationClosed(uint id, uint reason);

private:
    QDBusConnection m_bus{QStringLiteral("no bus")};
};

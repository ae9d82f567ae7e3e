#pragma once

#include "platform/Notifier.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>

#include <optional>

namespace tesmor {

// Notifications through the desktop's notification server on `bus`. The "Open" action starts
// `opener` (xdg-open) with the link as its one argument, no shell in between. A notification
// server that is missing or refuses is no error: the tray's status text says the same.
class DBusNotifier final : public QObject, public Notifier {
    Q_OBJECT

public:
    explicit DBusNotifier(QDBusConnection bus, QString opener = QStringLiteral("xdg-open"), QObject *parent = nullptr);

    void notify(const QString &summary, const QString &body, const QString &openLink = {}) override;

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &action);
    void onClosed(uint id, uint reason);

private:
    void send(const QString &summary, const QString &body, const QString &openLink);

    QDBusConnection m_bus;
    std::optional<bool> m_markup; // whether the server reads bodies as markup; asked once
    QString m_opener;
    QHash<uint, QString> m_links; // shown notifications with an Open action, by the server's id
};

} // namespace tesmor

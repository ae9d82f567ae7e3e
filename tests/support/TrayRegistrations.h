#pragma once

#include <QObject>
#include <QString>

// Relays the StatusNotifierWatcher's D-Bus signal StatusNotifierItemRegistered to a Qt signal a
// test can wait for: connect the D-Bus signal to the slot registered(QString).
class TrayRegistrations : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void registered(const QString &service) { Q_EMIT itemRegistered(service); }

Q_SIGNALS:
    void itemRegistered(const QString &service);
};

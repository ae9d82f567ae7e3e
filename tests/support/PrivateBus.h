#pragma once

// A D-Bus bus of one test alone (no service is started on demand, so no real desktop service can
// answer), and fake services, python3 scripts, started on it.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

class PrivateBus {
public:
    explicit PrivateBus(QString connectionName) : m_connectionName(std::move(connectionName)) {}

    ~PrivateBus()
    {
        QDBusConnection::disconnectFromBus(m_connectionName);
        m_daemon.kill();
        m_daemon.waitForFinished();
    }

    // Starts the bus and connects to it.
    bool start()
    {
        QFile config(m_dir.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>unix:dir=" + m_dir.path().toUtf8() + "</listen>"
                     "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        config.close();
        m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                                                       QStringLiteral("--config-file=") + config.fileName()});
        if (!m_daemon.waitForReadyRead(20'000))
            return false;
        m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
        return QDBusConnection::connectToBus(m_address, m_connectionName).isConnected();
    }

    QDBusConnection bus() const { return QDBusConnection(m_connectionName); }
    QString address() const { return m_address; }
    QString directory() const { return m_dir.path(); }

    // Starts the python3 script `script` with this bus as its session bus, and waits until it owns `service`.
    bool startService(QProcess &process, const QString &script, const QString &service) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QStringLiteral("/usr/bin/python3"), {script});
        return QTest::qWaitFor([this, &service] { return bus().interface()->isServiceRegistered(service).value(); }, 20'000);
    }

private:
    QString m_connectionName;
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};

#pragma once

// A D-Bus bus of one test alone (no service is started on demand, so no real portal can answer)
// and the fake desktop portal of fake_portal.py on it. The test's CMake passes the script's path as
// TESMOR_FAKE_PORTAL.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

class FakePortal {
public:
    static inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");

    ~FakePortal()
    {
        stop();
        QDBusConnection::disconnectFromBus(connectionName);
        m_bus.kill();
        m_bus.waitForFinished();
    }

    // Starts the bus and connects to it; the portal is not on it yet.
    bool startBus()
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
        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                                                    QStringLiteral("--config-file=") + config.fileName()});
        if (!m_bus.waitForReadyRead(20'000))
            return false;
        m_address = QString::fromUtf8(m_bus.readLine().trimmed());
        return QDBusConnection::connectToBus(m_address, connectionName).isConnected();
    }

    QDBusConnection bus() const { return QDBusConnection(connectionName); }
    bool isRunning() const { return m_portal.state() != QProcess::NotRunning; }

    bool start()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        m_portal.setProcessEnvironment(environment);
        m_portal.setProcessChannelMode(QProcess::ForwardedChannels);
        m_portal.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(TESMOR_FAKE_PORTAL)});
        return QTest::qWaitFor([this] { return bus().interface()->isServiceRegistered(service).value(); }, 20'000);
    }

    void stop()
    {
        m_portal.kill();
        m_portal.waitForFinished();
    }

    // Waits for the portal to end by itself (after a "vanish" answer).
    bool waitForEnd() { return m_portal.state() == QProcess::NotRunning || m_portal.waitForFinished(10'000); }

    // Calls one of the fake's own methods (org.tesmor.FakePortal): SetAnswer, Press, PressIn.
    QDBusMessage control(const QString &method, const QVariantList &arguments = {}) const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/portal/desktop"),
                                                           QStringLiteral("org.tesmor.FakePortal"), method);
        call.setArguments(arguments);
        return bus().call(call);
    }

    // The calls the portal received, oldest first.
    QJsonArray calls() const
    {
        return QJsonDocument::fromJson(control(QStringLiteral("Calls")).arguments().value(0).toString().toUtf8()).array();
    }

    QString directory() const { return m_dir.path(); }
    QString address() const { return m_address; }

private:
    static inline const QString connectionName = QStringLiteral("fake portal bus");
    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_portal;
    QString m_address;
};

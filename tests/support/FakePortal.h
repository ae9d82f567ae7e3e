#pragma once

// The fake desktop portal of fake_portal.py on a bus of the test's own. The test's CMake passes
// the script's path as TESMOR_FAKE_PORTAL.

#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

class FakePortal {
public:
    static inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");

    ~FakePortal() { stop(); }

    // Starts the bus and connects to it; the portal is not on it yet.
    bool startBus() { return m_bus.start(); }

    QDBusConnection bus() const { return m_bus.bus(); }
    bool isRunning() const { return m_portal.state() != QProcess::NotRunning; }

    bool start() { return m_bus.startService(m_portal, QStringLiteral(TESMOR_FAKE_PORTAL), service); }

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

    QString directory() const { return m_bus.directory(); }
    QString address() const { return m_bus.address(); }

private:
    PrivateBus m_bus{QStringLiteral("fake portal bus")};
    QProcess m_portal;
};

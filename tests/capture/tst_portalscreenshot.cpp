// Region capture through the desktop portal: a fake portal (fake_portal.py) on a private bus that
// this test starts, answering the interactive Screenshot like a portal whose user chose, cancelled
// or whose portal went away; and the order of the region tools.
#include "CaptureBench.h"
#include "support/TestImages.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <qcoro/qcorotask.h>

using namespace tesmor;
using Outcome = RegionCapture::Outcome;

Q_DECLARE_METATYPE(tesmor::RegionCapture::Outcome)

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");

// Runs a capture to its end inside the test; exceptions stay inside the task.
Outcome captured(RegionCapture &tool, const QString &path)
{
    Outcome outcome = Outcome::unavailable;
    QCoro::waitFor([&]() -> QCoro::Task<> { outcome = co_await tool.capture(path); }());
    return outcome;
}

} // namespace

class TestPortalScreenshot : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_portal;
    QString m_address;
    QString m_picture;

    QDBusConnection bus() const { return QDBusConnection(QStringLiteral("portal test bus")); }

    bool startPortal()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        m_portal.setProcessEnvironment(environment);
        m_portal.setProcessChannelMode(QProcess::ForwardedChannels);
        m_portal.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(TESMOR_FAKE_PORTAL)});
        return QTest::qWaitFor([this] { return bus().interface()->isServiceRegistered(portalService).value(); }, 20'000);
    }

    void stopPortal()
    {
        m_portal.kill();
        m_portal.waitForFinished();
    }

    void answerNext(const QString &mode)
    {
        const QDBusMessage reply = bus().call(QDBusMessage::createMethodCall(portalService, QStringLiteral("/org/freedesktop/portal/desktop"),
                                                                             QStringLiteral("org.tesmor.FakePortal"), QStringLiteral("SetAnswer"))
                                              << mode << m_picture);
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    }

    QJsonArray screenshotCalls() const
    {
        const QDBusMessage reply = bus().call(QDBusMessage::createMethodCall(portalService, QStringLiteral("/org/freedesktop/portal/desktop"),
                                                                             QStringLiteral("org.tesmor.FakePortal"), QStringLiteral("Calls")));
        return QJsonDocument::fromJson(reply.arguments().value(0).toString().toUtf8()).array();
    }

    // An empty owner-only file, as the uploader prepares it.
    QString preparedFile(const QString &name) const
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A bus of this test alone, with no service to start on demand: no real portal can answer.
        QFile config(m_dir.filePath(QStringLiteral("bus.conf")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>unix:dir=" + m_dir.path().toUtf8() + "</listen>"
                     "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        config.close();
        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                                                    QStringLiteral("--config-file=") + config.fileName()});
        QVERIFY(m_bus.waitForReadyRead(20'000));
        m_address = QString::fromUtf8(m_bus.readLine().trimmed());
        QVERIFY(QDBusConnection::connectToBus(m_address, QStringLiteral("portal test bus")).isConnected());

        m_picture = m_dir.filePath(QStringLiteral("portal picture.png"));
        QFile picture(m_picture);
        QVERIFY(picture.open(QIODevice::WriteOnly));
        picture.write(encodedTestImage("PNG", 64, 48));
    }

    void cleanupTestCase()
    {
        stopPortal();
        QDBusConnection::disconnectFromBus(QStringLiteral("portal test bus"));
        m_bus.kill();
        m_bus.waitForFinished();
    }

    void noPortalOnTheBus()
    {
        PortalScreenshot portal(bus());
        QCOMPARE(captured(portal, preparedFile(QStringLiteral("none.png"))), Outcome::unavailable);
    }

    void portalAnswers_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<Outcome>("outcome");
        QTest::newRow("picture") << QStringLiteral("picture") << Outcome::finished;
        QTest::newRow("cancelled") << QStringLiteral("cancel") << Outcome::cancelled;
        QTest::newRow("portal goes away") << QStringLiteral("vanish") << Outcome::cancelled;
    }
    void portalAnswers()
    {
        QFETCH(QString, mode);
        QFETCH(Outcome, outcome);
        if (m_portal.state() == QProcess::NotRunning)
            QVERIFY(startPortal());
        answerNext(mode);
        PortalScreenshot portal(bus());
        const QString path = preparedFile(QStringLiteral("capture.png"));
        QCOMPARE(captured(portal, path), outcome);

        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QFile original(m_picture);
        QVERIFY(original.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), outcome == Outcome::finished ? original.readAll() : QByteArray());
        QCOMPARE(written.permissions() & (QFile::ReadOther | QFile::ReadGroup), QFileDevice::Permissions());
        if (mode == QLatin1String("vanish")) {
            QVERIFY(m_portal.waitForFinished(10'000));
            return;
        }
        const QJsonObject call = screenshotCalls().last().toObject();
        QCOMPARE(call.value(QLatin1String("interactive")).toBool(), true);
        QVERIFY(call.value(QLatin1String("handle_token")).toString().startsWith(QLatin1String("tesmor")));
    }

    // The configured command comes before the portal; without one the portal comes before the
    // tools on PATH.
    void regionToolOrder()
    {
        if (m_portal.state() == QProcess::NotRunning)
            QVERIFY(startPortal());
        answerNext(QStringLiteral("picture"));
        CaptureBench bench(bus());
        const qsizetype callsBefore = screenshotCalls().size();
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", "/nonexistent"); // no region tool to fall back on if the portal were skipped
        const auto restorePath = qScopeGuard([&] { qputenv("PATH", path); });

        bench.machine.settings.setValue(QStringLiteral("tesmor.captureCommand"),
                                        QStringLiteral("/bin/sh -c 'printf configured > \"$0\"' {file}"));
        const QString configured = preparedFile(QStringLiteral("configured.png"));
        QCOMPARE(captured(bench.regionTool, configured), Outcome::finished);
        QFile byCommand(configured);
        QVERIFY(byCommand.open(QIODevice::ReadOnly));
        QCOMPARE(byCommand.readAll(), QByteArray("configured"));
        QCOMPARE(screenshotCalls().size(), callsBefore);

        bench.machine.settings.remove(QStringLiteral("tesmor.captureCommand"));
        const QString byPortal = preparedFile(QStringLiteral("portal.png"));
        QCOMPARE(captured(bench.regionTool, byPortal), Outcome::finished);
        QCOMPARE(QFileInfo(byPortal).size(), QFileInfo(m_picture).size());
        QCOMPARE(screenshotCalls().size(), callsBefore + 1);
    }
};

QTEST_GUILESS_MAIN(TestPortalScreenshot)
#include "tst_portalscreenshot.moc"

// The tray application as a login starts it: the tray host may come after it (on a session bus of
// its own), a notification server may or may not run, and a desktop may withhold the clipboard.
// The real binary on the test display (X11) and on weston (Wayland without clipboard access).
#include "support/CommandRun.h"
#include "support/FakePortal.h"
#include "support/Peers.h"
#include "support/TrayRegistrations.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString watcherName = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString unavailable = QStringLiteral("Clipboard capture unavailable on this desktop");

} // namespace

class TestDesktopSession : public QObject {
    Q_OBJECT

    std::unique_ptr<FakePortal> m_session; // only its private bus: a session without a tray host
    QTemporaryDir m_home;
    QProcess m_tray;
    QProcess m_helper; // the tray host or the notification server

    // On the test desktop's bus, with its keyring, unless `privateBus`.
    QProcessEnvironment environment(bool privateBus = false) const
    {
        QProcessEnvironment env = userHomeEnvironment(m_home.path());
        if (privateBus)
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_session->address());
        return env;
    }

    void startTray(QProcessEnvironment env)
    {
        m_tray.setProcessEnvironment(env);
        m_tray.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_tray.start(QStringLiteral(TESMOR_BINARY), {});
        QVERIFY(m_tray.waitForStarted(10'000));
    }

    // `tesmor quit` ends it normally: it kept running whatever was missing on the bus. A tray just
    // started may not listen for commands yet ("Tesmor is not running"): asked again until it does.
    void quitTray()
    {
        CommandRun quit;
        const bool answered = QTest::qWaitFor([&] {
            quit = runCommand(QStringLiteral(TESMOR_BINARY), {QStringLiteral("quit")}, m_tray.processEnvironment());
            return quit.exitCode == 0 || !quit.err.contains("is not running");
        }, 20'000);
        QVERIFY2(answered && quit.exitCode == 0, quit.err.constData());
        QVERIFY(m_tray.waitForFinished(20'000));
        QCOMPARE(m_tray.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_tray.exitCode(), 0);
    }

    void startHelper(const QStringList &arguments, const QProcessEnvironment &env, const std::function<bool()> &ready)
    {
        m_helper.setProcessEnvironment(env);
        m_helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_helper.start(QStringLiteral("/usr/bin/python3"), arguments);
        QVERIFY(m_helper.waitForStarted(10'000));
        QVERIFY(QTest::qWaitFor(ready, 30'000));
    }

    static bool owned(const QDBusConnection &bus, const QString &name) { return bus.interface()->isServiceRegistered(name).value(); }

    // The summaries the notification server was sent, from its log of calls.
    QStringList notified(const QString &log) const
    {
        QFile file(log);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList summaries;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> quoted = line.split('"');
            if (line.contains(" Notify ") && quoted.size() > 5)
                summaries.append(QString::fromUtf8(quoted[5])); // app name, icon, summary
        }
        return summaries;
    }

private Q_SLOTS:
    void initTestCase()
    {
        clearVaultKeyItem();
        // The command line unlocks once on the terminal; the tray then unlocks silently.
        const CommandRun seeded = runCommand(QStringLiteral(TESMOR_BINARY), {QStringLiteral("history"), QStringLiteral("add"),
                                                                           QStringLiteral("seed clip")},
                                             environment(), "right-password\n", true);
        QVERIFY2(seeded.exitCode == 0, seeded.out + seeded.err);
    }

    void cleanupTestCase() { clearVaultKeyItem(); }

    void init()
    {
        m_session = std::make_unique<FakePortal>();
        QVERIFY(m_session->startBus());
    }

    void cleanup()
    {
        for (QProcess *process : {&m_tray, &m_helper}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished();
            }
        }
        m_session.reset();
    }

    // At login the panel may come after Tesmor: the icon shows once its tray host does.
    void theIconShowsWhenTheTrayHostComesLater()
    {
        TESMOR_REQUIRE_PEER("DISPLAY", display);
        QProcessEnvironment env = environment(true);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        startTray(env);
        QTest::qWait(2000); // the tray host starts two seconds later, as a slow panel at login does

        TrayRegistrations registrations;
        QSignalSpy registered(&registrations, &TrayRegistrations::itemRegistered);
        QVERIFY(m_session->bus().connect(QString(), QStringLiteral("/StatusNotifierWatcher"), watcherName,
                                    QStringLiteral("StatusNotifierItemRegistered"), &registrations, SLOT(registered(QString))));
        startHelper({QStringLiteral(TESMOR_TRAY_WATCHER)}, env, [this] { return owned(m_session->bus(), watcherName); });
        // Tesmor may register while the test still waits for the watcher's name.
        QVERIFY(!registered.isEmpty() || registered.wait(30'000));
        const QDBusMessage pid = m_session->bus().call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("GetConnectionUnixProcessID")) << registered.first().first().toString());
        QCOMPARE(pid.arguments().value(0).toLongLong(), m_tray.processId());

        // No keyring on this bus, so the history stays locked: shell completion asking for the
        // sites gets a refusal at once instead of an unlock dialog.
        const CommandRun sites = runCommand(QStringLiteral(TESMOR_BINARY),
                                            {QStringLiteral("sites"), QStringLiteral("list"), QStringLiteral("--json"),
                                             QStringLiteral("--if-unlocked")}, env);
        QCOMPARE(sites.exitCode, 1);
        QCOMPARE(sites.err, QByteArray("tesmor: Tesmor is locked\n"));
        quitTray();
    }

    // Where the compositor lets no program see the clipboard, the person is told once; without a
    // notification server nothing fails.
    void aWithheldClipboardIsNotifiedOnce_data()
    {
        QTest::addColumn<bool>("server");
        QTest::newRow("notification server") << true;
        QTest::newRow("none") << false;
    }

    void aWithheldClipboardIsNotifiedOnce()
    {
        QFETCH(bool, server);
        TESMOR_REQUIRE_PEER("TESMOR_TEST_WESTON_DISPLAY", weston);
        const QString log = m_home.filePath(QStringLiteral("notifications.log"));
        QFile::remove(log);
        if (server) {
            startHelper({QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                         QStringLiteral("notification_daemon"), QStringLiteral("--logfile"), log},
                        environment(), [] { return owned(QDBusConnection::sessionBus(), QStringLiteral("org.freedesktop.Notifications")); });
        }
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), weston);
        startTray(env);
        if (server)
            QTRY_COMPARE_WITH_TIMEOUT(notified(log), QStringList{unavailable}, 30'000);
        // Once per start: not again when a command is handed to it.
        QCOMPARE(runCommand(QStringLiteral(TESMOR_BINARY), {QStringLiteral("--version")}, env).exitCode, 0);
        quitTray();
        QCOMPARE(notified(log), server ? QStringList{unavailable} : QStringList{});
    }
};

QTEST_GUILESS_MAIN(TestDesktopSession)
#include "tst_desktopsession.moc"

// The real binary on a Wayland session (the headless sway of the test peers): another program's
// copy is recorded while Tesmor has no window at all, the backend it chose is the Wayland one, and
// the overlay pastes into the window that was in front through the compositor's virtual keyboard.
#include "support/CommandRun.h"
#include "support/PasteTarget.h"
#include "support/Peers.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestWaylandTray : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    QString m_display;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = userHomeEnvironment(m_home.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_display);
        return env;
    }

    CommandRun tesmor(const QStringList &arguments, const QByteArray &typedOnTerminal = {}) const
    {
        return runCommand(QStringLiteral(TESMOR_BINARY), arguments, environment(), typedOnTerminal,
                          !typedOnTerminal.isEmpty());
    }

    QStringList historyTexts() const
    {
        return historyTextsOf(tesmor({QStringLiteral("history"), QStringLiteral("list"), QStringLiteral("--json")}).out);
    }

    // Starts the tray and returns once it answers unlocked with its monitor started: a command
    // handed to it then runs there.
    void startTray(QProcess &tray, const QString &readyText)
    {
        tray.setProcessEnvironment(environment());
        tray.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tray.start(QStringLiteral(TESMOR_BINARY), {});
        QVERIFY(tray.waitForStarted(10'000));
        QCOMPARE(tesmor({QStringLiteral("history"), QStringLiteral("add"), readyText}).exitCode, 0);
    }

    void quitTray(QProcess &tray)
    {
        QCOMPARE(tesmor({QStringLiteral("quit")}).exitCode, 0);
        QVERIFY(tray.waitForFinished(10'000));
        QCOMPARE(tray.exitCode(), 0);
    }

private Q_SLOTS:
    void initTestCase()
    {
        TESMOR_REQUIRE_PEER("TESMOR_TEST_WAYLAND_DISPLAY", display);
        m_display = display;
        clearVaultKeyItem();
        // The command line unlocks once on the terminal; the tray then unlocks silently.
        const CommandRun seeded =
            tesmor({QStringLiteral("history"), QStringLiteral("add"), QStringLiteral("seed clip")}, "right-password\n");
        QVERIFY2(seeded.exitCode == 0, seeded.out + seeded.err);
    }

    void cleanupTestCase() { clearVaultKeyItem(); }

    void anotherProgramsCopyIsRecorded()
    {
        const CommandRun version = tesmor({QStringLiteral("--version")});
        QVERIFY2(version.out.contains("desktop: Wayland (data-control)"), version.out.constData());

        QProcess tray;
        startTray(tray, QStringLiteral("tray ready"));

        QProcess copy;
        copy.setProcessEnvironment(environment());
        copy.start(QStringLiteral("wl-copy"), {QStringLiteral("--foreground")});
        copy.write("copied on Wayland");
        copy.closeWriteChannel();
        QTRY_VERIFY_WITH_TIMEOUT(historyTexts().value(0) == QStringLiteral("copied on Wayland"), 10'000);

        quitTray(tray);
        copy.kill();
        copy.waitForFinished();
        QCOMPARE(historyTexts(), (QStringList{QStringLiteral("copied on Wayland"), QStringLiteral("tray ready"),
                                              QStringLiteral("seed clip")}));
    }

    // The user's way: a text field in front, the overlay opened over it, Down and Return typed on
    // the keyboard (wtype). The chosen record lands in the field and moves to the front.
    void overlayPastesIntoTheWindowInFront()
    {
        QProcess tray;
        startTray(tray, QStringLiteral("older record"));
        QCOMPARE(tesmor({QStringLiteral("history"), QStringLiteral("add"), QStringLiteral("newer record")}).exitCode, 0);

        PasteTarget target(environment());
        QTRY_VERIFY_WITH_TIMEOUT(target.isActive(), 10'000);

        QCOMPARE(tesmor({QStringLiteral("toggle")}).exitCode, 0);
        // The overlay has the keyboard once the field lost it.
        QTRY_VERIFY_WITH_TIMEOUT(!target.isActive(), 10'000);
        QProcess keys;
        keys.setProcessEnvironment(environment());
        keys.start(QStringLiteral("wtype"), {QStringLiteral("-k"), QStringLiteral("Down"), QStringLiteral("-k"),
                                             QStringLiteral("Return")});
        QVERIFY(keys.waitForFinished(10'000));
        QCOMPARE(keys.exitCode(), 0);

        QTRY_COMPARE_WITH_TIMEOUT(target.text(), QStringLiteral("older record"), 10'000);
        QTRY_COMPARE_WITH_TIMEOUT(historyTexts().mid(0, 2),
                                  (QStringList{QStringLiteral("older record"), QStringLiteral("newer record")}), 10'000);
        quitTray(tray);
    }
};

QTEST_MAIN(TestWaylandTray)
#include "tst_waylandtray.moc"

// The real binary on a Wayland session (the headless sway of the test peers): another program's
// copy is recorded while Tesmor has no window at all, and the backend it chose is the Wayland one.
#include "support/CommandRun.h"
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
        tray.setProcessEnvironment(environment());
        tray.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tray.start(QStringLiteral(TESMOR_BINARY), {});
        QVERIFY(tray.waitForStarted(10'000));
        // Handed to the tray once it runs unlocked, with the monitor started.
        QCOMPARE(tesmor({QStringLiteral("history"), QStringLiteral("add"), QStringLiteral("tray ready")}).exitCode, 0);

        QProcess copy;
        copy.setProcessEnvironment(environment());
        copy.start(QStringLiteral("wl-copy"), {QStringLiteral("--foreground")});
        copy.write("copied on Wayland");
        copy.closeWriteChannel();
        QTRY_VERIFY_WITH_TIMEOUT(historyTexts().value(0) == QStringLiteral("copied on Wayland"), 10'000);

        QCOMPARE(tesmor({QStringLiteral("quit")}).exitCode, 0);
        QVERIFY(tray.waitForFinished(10'000));
        QCOMPARE(tray.exitCode(), 0);
        copy.kill();
        copy.waitForFinished();
        QCOMPARE(historyTexts(), (QStringList{QStringLiteral("copied on Wayland"), QStringLiteral("tray ready"),
                                              QStringLiteral("seed clip")}));
    }
};

QTEST_MAIN(TestWaylandTray)
#include "tst_waylandtray.moc"

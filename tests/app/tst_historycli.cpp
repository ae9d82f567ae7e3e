// `tesmor history …` as a user runs it: the real binary, the real keyring, PAM through
// pam_wrapper, and a pseudo-terminal (script) for the password conversation.
#include "support/CommandRun.h"
#include "support/Peers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

class TestHistoryCli : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        return env;
    }

    // Without a terminal: only a silent unlock can succeed.
    CommandRun tesmor(const QStringList &arguments) const
    {
        return runCommand(QStringLiteral(TESMOR_BINARY), arguments, environment());
    }

    // On a pseudo-terminal whose keyboard types `typed`.
    CommandRun tesmorOnTerminal(const QStringList &arguments, const QByteArray &typed) const
    {
        return runCommand(QStringLiteral(TESMOR_BINARY), arguments, environment(), typed, true);
    }

private Q_SLOTS:
    void initTestCase()
    {
        TESMOR_REQUIRE_PEER("DBUS_SESSION_BUS_ADDRESS", bus);
        clearVaultKeyItem();
    }

    void cleanupTestCase() { clearVaultKeyItem(); }

    void usageAndInformation_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0;
        QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0;
        QTest::newRow("unknown command") << QStringList{QStringLiteral("frobnicate")} << 2;
        QTest::newRow("history without verb") << QStringList{QStringLiteral("history")} << 2;
        QTest::newRow("add without text") << QStringList{QStringLiteral("history"), QStringLiteral("add")} << 2;
        QTest::newRow("list with junk") << QStringList{QStringLiteral("history"), QStringLiteral("list"), QStringLiteral("--xml")} << 2;
    }

    void usageAndInformation()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QCOMPARE(tesmor(arguments).exitCode, exitCode);
    }

    // In order: nothing to ask on, a wrong password, the right one, then silent runs.
    void unlockAddListClear()
    {
        const CommandRun noTerminal = tesmor({QStringLiteral("history"), QStringLiteral("list")});
        QCOMPARE(noTerminal.exitCode, 1);
        QVERIFY2(noTerminal.err.contains("Password check unavailable"), noTerminal.err);

        const CommandRun refused = tesmorOnTerminal({QStringLiteral("history"), QStringLiteral("add"), QStringLiteral("x")},
                                             "wrong\nwrong\nwrong\n");
        QCOMPARE(refused.exitCode, 1);

        const CommandRun added = tesmorOnTerminal({QStringLiteral("history"), QStringLiteral("add"), QStringLiteral("first clip")},
                                           "right-password\n");
        QVERIFY2(added.exitCode == 0, added.out + added.err);
        QVERIFY2(added.out.contains("Unlock Tesmor clipboard history"), added.out);

        QCOMPARE(tesmor({QStringLiteral("history"), QStringLiteral("add"), QStringLiteral("second clip")}).exitCode, 0);
        QCOMPARE(tesmor({QStringLiteral("history"), QStringLiteral("add"), QStringLiteral("  first clip")}).exitCode, 0);
        const CommandRun listed = tesmor({QStringLiteral("history"), QStringLiteral("list"), QStringLiteral("--json")});
        QCOMPARE(listed.exitCode, 0);
        const QJsonArray items = QJsonDocument::fromJson(listed.out).array();
        QCOMPARE(items.size(), 3);
        QCOMPARE(items[0].toObject().value(QLatin1String("text")).toString(), QStringLiteral("  first clip"));
        QCOMPARE(items[2].toObject().value(QLatin1String("text")).toString(), QStringLiteral("first clip"));
        QCOMPARE(items[0].toObject().value(QLatin1String("byteSize")).toInt(), 12);
        QVERIFY(!items[0].toObject().contains(QLatin1String("bundleId")));

        const CommandRun plain = tesmor({QStringLiteral("history"), QStringLiteral("list")});
        QVERIFY(plain.out.contains("second clip"));

        QCOMPARE(tesmor({QStringLiteral("history"), QStringLiteral("clear")}).exitCode, 0);
        QCOMPARE(QJsonDocument::fromJson(tesmor({QStringLiteral("history"), QStringLiteral("list"), QStringLiteral("--json")}).out).array().size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestHistoryCli)
#include "tst_historycli.moc"

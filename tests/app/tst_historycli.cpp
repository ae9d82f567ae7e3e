// `tesmor history …` as a user runs it: the real binary, the real keyring, PAM through
// pam_wrapper, and a pseudo-terminal (script) for the password conversation.
#include "support/CommandRun.h"
#include "support/Peers.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QProcess>
#include <QTest>
#include <QUuid>

#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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

        // What shell completion asks never asks back, not even on a terminal.
        const QStringList ifUnlocked{QStringLiteral("sites"), QStringLiteral("list"), QStringLiteral("--json"),
                                     QStringLiteral("--if-unlocked")};
        const CommandRun unasked = tesmorOnTerminal(ifUnlocked, "right-password\n");
        QCOMPARE(unasked.exitCode, 1);
        QVERIFY2(!unasked.out.contains("Unlock Tesmor clipboard history"), unasked.out);

        const CommandRun refused = tesmorOnTerminal({QStringLiteral("history"), QStringLiteral("add"), QStringLiteral("x")},
                                             "wrong\nwrong\nwrong\n");
        QCOMPARE(refused.exitCode, 1);

        const CommandRun added = tesmorOnTerminal({QStringLiteral("history"), QStringLiteral("add"), QStringLiteral("first clip")},
                                           "right-password\n");
        QVERIFY2(added.exitCode == 0, added.out + added.err);
        QVERIFY2(added.out.contains("Unlock Tesmor clipboard history"), added.out);

        QCOMPARE(tesmor({QStringLiteral("history"), QStringLiteral("add"), QStringLiteral("second clip")}).exitCode, 0);
        const CommandRun silentSites = tesmor(ifUnlocked); // the vault now opens silently
        QVERIFY2(silentSites.exitCode == 0, silentSites.err);
        QCOMPARE(silentSites.out, QByteArray("[]\n"));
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

    // Pinning by the id `list --json` shows; `clear` keeps the pinned clips, `clear --all` does not.
    void pinUnpinAndClear()
    {
        const auto history = [this](QStringList arguments) {
            arguments.prepend(QStringLiteral("history"));
            return tesmor(arguments);
        };
        const auto listed = [&] { return QJsonDocument::fromJson(history({QStringLiteral("list"), QStringLiteral("--json")}).out).array(); };
        for (const char *text : {"older clip", "pin this", "newest clip"})
            QCOMPARE(history({QStringLiteral("add"), QLatin1String(text)}).exitCode, 0);
        const QString id = listed()[1].toObject().value(QLatin1String("id")).toString();
        QCOMPARE(history({QStringLiteral("pin"), id.toLower()}).exitCode, 0);
        QJsonArray items = listed();
        QCOMPARE(items[0].toObject().value(QLatin1String("text")).toString(), QStringLiteral("pin this"));
        QVERIFY(items[0].toObject().value(QLatin1String("pinned")).toBool());
        QVERIFY(!items[1].toObject().contains(QLatin1String("pinned")));
        const QByteArray plain = history({QStringLiteral("list")}).out;
        QVERIFY2(plain.contains("\xF0\x9F\x93\x8C pin this") && !plain.contains("\xF0\x9F\x93\x8C newest"), plain);

        const CommandRun unknown = history({QStringLiteral("pin"), QUuid::createUuid().toString(QUuid::WithoutBraces)});
        QCOMPARE(unknown.exitCode, 1);
        QVERIFY2(unknown.err.contains("no clip in the history has the id"), unknown.err);
        QCOMPARE(history({QStringLiteral("pin"), QStringLiteral("first")}).exitCode, 2);

        QCOMPARE(history({QStringLiteral("clear")}).exitCode, 0);
        items = listed();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0].toObject().value(QLatin1String("id")).toString(), id);
        QCOMPARE(history({QStringLiteral("unpin"), id}).exitCode, 0);
        QCOMPARE(history({QStringLiteral("pin"), id}).exitCode, 0);
        QCOMPARE(history({QStringLiteral("clear"), QStringLiteral("--all")}).exitCode, 0);
        QVERIFY(listed().isEmpty());
    }

    // With no tray application to be the one writer, commands started together take turns, so
    // none overwrites what another has just written.
    void commandsStartedTogetherKeepEveryWrite()
    {
        std::vector<std::unique_ptr<QProcess>> processes;
        const auto start = [&](const QStringList &arguments, const QByteArray &input) {
            // From a file: a pipe is only fed while this process waits on that very child.
            const QString inputFile = m_home.filePath(QStringLiteral("input-%1").arg(processes.size()));
            QFile file(inputFile);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(input) == input.size());
            file.close();
            auto &process = processes.emplace_back(std::make_unique<QProcess>());
            process->setProcessEnvironment(environment());
            process->setStandardInputFile(inputFile);
            process->start(QStringLiteral(TESMOR_BINARY), arguments);
        };
        QStringList clips;
        for (int i = 0; i < 8; ++i) {
            clips.append(QStringLiteral("clip %1").arg(i));
            start({QStringLiteral("history"), QStringLiteral("add"), clips.last()}, {});
        }
        QStringList siteNames;
        for (int i = 0; i < 6; ++i) {
            siteNames.append(QStringLiteral("site %1").arg(i));
            const QJsonObject site{{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                   {QStringLiteral("name"), siteNames.last()},
                                   {QStringLiteral("kind"), QStringLiteral("ftp")},
                                   {QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                                   {QStringLiteral("port"), 21},
                                   {QStringLiteral("username"), QString()},
                                   {QStringLiteral("secret"), QString()},
                                   {QStringLiteral("region"), QString()},
                                   {QStringLiteral("bucket"), QString()},
                                   {QStringLiteral("initialPath"), QString()}};
            start({QStringLiteral("sites"), QStringLiteral("add")}, QJsonDocument(site).toJson());
        }
        for (const auto &process : processes) {
            QVERIFY(process->waitForFinished(120'000));
            QVERIFY2(process->exitCode() == 0, process->readAllStandardError());
        }

        QStringList keptClips;
        for (const QJsonValue &item : QJsonDocument::fromJson(tesmor({QStringLiteral("history"), QStringLiteral("list"), QStringLiteral("--json")}).out).array())
            keptClips.append(item.toObject().value(QLatin1String("text")).toString());
        QStringList keptSites;
        for (const QJsonValue &site : QJsonDocument::fromJson(tesmor({QStringLiteral("sites"), QStringLiteral("list"), QStringLiteral("--json")}).out).array())
            keptSites.append(site.toObject().value(QLatin1String("name")).toString());
        keptClips.sort();
        keptSites.sort();
        QCOMPARE(keptClips, clips);
        QCOMPARE(keptSites, siteNames);
    }

    // A command that finds the data root taken waits, says why after two seconds, and goes on
    // once the holder lets go.
    void waitsForTheCommandHoldingTheDataRoot()
    {
        const QString lockPath = m_home.filePath(QStringLiteral("data/Tesmor/commands.lock"));
        QVERIFY(QDir().mkpath(QFileInfo(lockPath).absolutePath()));
        int holder = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(holder >= 0);
        QCOMPARE(::flock(holder, LOCK_EX), 0);

        QProcess waiting;
        waiting.setProcessEnvironment(environment());
        waiting.setReadChannel(QProcess::StandardError);
        waiting.start(QStringLiteral(TESMOR_BINARY), {QStringLiteral("history"), QStringLiteral("add"), QStringLiteral("late clip")});
        waiting.closeWriteChannel();
        QByteArray said;
        while (!said.contains('\n') && waiting.waitForReadyRead(30'000))
            said += waiting.readAllStandardError();
        QCOMPARE(said, QByteArray("tesmor: waiting for another Tesmor command\u2026\n"));
        QCOMPARE(waiting.state(), QProcess::Running);

        ::close(holder);
        const bool ended = waiting.waitForFinished(60'000);
        said += waiting.readAllStandardError();
        QVERIFY2(ended, said.constData());
        QVERIFY2(waiting.exitCode() == 0, said.constData());
        QVERIFY(tesmor({QStringLiteral("history"), QStringLiteral("list")}).out.contains("late clip"));
    }
};

QTEST_GUILESS_MAIN(TestHistoryCli)
#include "tst_historycli.moc"

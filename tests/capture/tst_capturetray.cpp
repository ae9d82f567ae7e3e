// Capture in the tray application as the user runs it: the real binary on the test desktop, the
// capture started by the hot key and by `tesmor capture` (which returns at once), requests while
// one runs ignored, and the link on the real clipboard and first in the history as Tesmor's own.
#include "support/CommandRun.h"
#include "support/Peers.h"
#include "support/TestImages.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <sys/stat.h>

class TestCaptureTray : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    QString m_endpoint;
    QString m_run = QUuid::createUuid().toString(QUuid::Id128);

    QString path(const QString &name) const { return m_home.filePath(name); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
        env.insert(QStringLiteral("XDG_DATA_DIRS"), QStringLiteral(TESMOR_BUILD_SHARE));
        env.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("tmp")));
        return env;
    }

    CommandRun tesmor(const QStringList &arguments, const QByteArray &typedOnTerminal = {}) const
    {
        return runCommand(QStringLiteral(TESMOR_BINARY), arguments, environment(), typedOnTerminal, !typedOnTerminal.isEmpty());
    }

    int toolCalls() const
    {
        QFile log(path(QStringLiteral("calls.log")));
        return log.open(QIODevice::ReadOnly) ? int(log.readAll().count('\n')) : 0;
    }

    // Tells the waiting region tool what the person did: "picture" or "cancel".
    void choose(const QByteArray &choice) const
    {
        QFile pipe(path(QStringLiteral("choice")));
        QVERIFY(pipe.open(QIODevice::WriteOnly));
        pipe.write(choice + '\n');
    }

    static bool press(const QString &keys)
    {
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
        return xdotool.waitForFinished(10'000) && xdotool.exitCode() == 0;
    }

    QString clipboardText() const
    {
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")});
        return xclip.waitForFinished(10'000) ? QString::fromUtf8(xclip.readAllStandardOutput()) : QString();
    }

    QJsonArray history() const
    {
        return QJsonDocument::fromJson(tesmor({QStringLiteral("history"), QStringLiteral("list"), QStringLiteral("--json")}).out).array();
    }

    QString newestText() const
    {
        const QJsonArray records = history();
        return records.isEmpty() ? QString() : records.first().toObject().value(QLatin1String("text")).toString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        TESMOR_REQUIRE_PEER("DISPLAY", display);
        TESMOR_REQUIRE_PEER("TESMOR_UPLOAD_ENDPOINT", endpoint);
        TESMOR_REQUIRE_PEER("TESMOR_TEST_CA", caFile);
        m_endpoint = endpoint;
        for (const char *folder : {"runtime", "tmp"}) {
            QVERIFY(QDir().mkpath(path(QLatin1String(folder))));
            QFile::setPermissions(path(QLatin1String(folder)), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        QVERIFY(::mkfifo(QFile::encodeName(path(QStringLiteral("choice"))).constData(), 0600) == 0);
        QFile picture(path(QStringLiteral("picture.png")));
        QVERIFY(picture.open(QIODevice::WriteOnly));
        picture.write(encodedTestImage("PNG", 120, 80));
        picture.close();
        QFile tool(path(QStringLiteral("region-tool")));
        QVERIFY(tool.open(QIODevice::WriteOnly));
        tool.write("#!/bin/sh\necho \"$@\" >> '" + path(QStringLiteral("calls.log")).toUtf8() + "'\n"
                   "read choice < '" + path(QStringLiteral("choice")).toUtf8() + "'\n"
                   "[ \"$choice\" = picture ] || exit 1\n"
                   "cp '" + path(QStringLiteral("picture.png")).toUtf8() + "' \"$1\"\n");
        tool.close();
        QVERIFY(tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        QSettings settings(path(QStringLiteral("config/Tesmor/Tesmor.conf")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("tesmor.captureCommand"), QStringLiteral("'%1' {file}").arg(tool.fileName()));
        settings.setValue(QStringLiteral("tesmor.uploadURL"), QStringLiteral("%1?run=%2").arg(m_endpoint, m_run));
        settings.setValue(QStringLiteral("tesmor.caFile"), caFile);
        settings.sync();

        clearVaultKeyItem();
        // Unlocked once on the terminal; the tray then unlocks silently within this boot.
        const CommandRun seeded = tesmor({QStringLiteral("history"), QStringLiteral("add"), QStringLiteral("seed clip")}, "right-password\n");
        QVERIFY2(seeded.exitCode == 0, seeded.out + seeded.err);
    }

    void cleanupTestCase() { clearVaultKeyItem(); }

    void hotKeyAndCommandCapture()
    {
        QProcess tray;
        tray.setProcessEnvironment(environment());
        tray.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tray.start(QStringLiteral(TESMOR_BINARY), {});
        QVERIFY(tray.waitForStarted(10'000));
        QTRY_COMPARE_WITH_TIMEOUT(history().size(), 1, 30'000); // handed to the tray once it has launched

        // The hot key starts a capture; `tesmor capture` meanwhile returns and starts nothing.
        QVERIFY(press(QStringLiteral("super+shift+2")));
        QTRY_COMPARE_WITH_TIMEOUT(toolCalls(), 1, 10'000);
        QCOMPARE(tesmor({QStringLiteral("capture")}).exitCode, 0);
        choose("cancel");
        QTRY_VERIFY_WITH_TIMEOUT(QDir(path(QStringLiteral("tmp"))).isEmpty(), 10'000);
        QCOMPARE(toolCalls(), 1);

        // `tesmor capture` returns while the person is still selecting; the hot key then does nothing.
        QCOMPARE(tesmor({QStringLiteral("capture")}).exitCode, 0);
        QTRY_COMPARE_WITH_TIMEOUT(toolCalls(), 2, 10'000);
        QVERIFY(press(QStringLiteral("super+shift+2")));
        choose("picture");
        QTRY_VERIFY_WITH_TIMEOUT(clipboardText().startsWith(QLatin1String("https://upload.localhost/i/")), 30'000);
        const QString link = clipboardText();
        QCOMPARE(toolCalls(), 2);

        // Another program's copy after it shows up behind the link, which is there once only.
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-quiet"),
                                              QStringLiteral("-i"), QStringLiteral("/dev/stdin")});
        xclip.write("copied after the link");
        xclip.closeWriteChannel();
        QTRY_COMPARE_WITH_TIMEOUT(newestText(), QStringLiteral("copied after the link"), 10'000);
        const QJsonArray records = history();
        QCOMPARE(records.size(), 3);
        const QJsonObject linked = records.at(1).toObject();
        QCOMPARE(linked.value(QLatin1String("text")).toString(), link);
        QCOMPARE(linked.value(QLatin1String("bundleId")).toString(), QStringLiteral("com.vorlake.Tesmor.desktop"));
        QCOMPARE(linked.value(QLatin1String("appName")).toString(), QStringLiteral("Tesmor"));
        QVERIFY(QDir(path(QStringLiteral("tmp"))).isEmpty());

        QCOMPARE(tesmor({QStringLiteral("quit")}).exitCode, 0);
        QVERIFY(tray.waitForFinished(10'000));
        xclip.kill();
        xclip.waitForFinished();
    }
};

QTEST_GUILESS_MAIN(TestCaptureTray)
#include "tst_capturetray.moc"

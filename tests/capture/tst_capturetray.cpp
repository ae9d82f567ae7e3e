// Capture in the tray application as the user runs it: the real binary on the test desktop, the
// capture started by the hot key and by `tesmor capture` (which returns at once), requests while
// one runs ignored, and the link on the real clipboard and first in the history as Tesmor's own;
// the whole screen after a delay, told by a desktop notification whose Open action opens the link.
#include "support/CommandRun.h"
#include "support/NotificationServer.h"
#include "support/Peers.h"
#include "support/TestImages.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QImage>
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
    QString m_records;
    QString m_caFile;
    QString m_run = QUuid::createUuid().toString(QUuid::Id128);

    QString path(const QString &name) const { return m_home.filePath(name); }
    QString settingsPath() const { return path(QStringLiteral("config/Tesmor/Tesmor.conf")); }

    // The settings file's text with the test's region tool and the endpoint of test run `run`.
    QByteArray settingsFor(const QString &run) const
    {
        const QString scratch = path(QStringLiteral("settings-scratch.conf"));
        QFile::remove(scratch);
        {
            QSettings settings(scratch, QSettings::IniFormat);
            settings.setValue(QStringLiteral("tesmor.captureCommand"), QStringLiteral("'%1' {file}").arg(path(QStringLiteral("region-tool"))));
            settings.setValue(QStringLiteral("tesmor.uploadURL"), QStringLiteral("%1?run=%2").arg(m_endpoint, run));
            settings.setValue(QStringLiteral("tesmor.caFile"), m_caFile);
        }
        QFile file(scratch);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The numbers of the requests the endpoint recorded for test run `run`.
    QStringList uploadsOf(const QString &run) const
    {
        QStringList numbers = QDir(m_records + QLatin1Char('/') + run).entryList({QStringLiteral("*.json")}, QDir::Files);
        for (QString &number : numbers)
            number.chop(5);
        return numbers;
    }

    // Starts the tray application and waits until it answers commands.
    void startTray(QProcess &tray) const
    {
        tray.setProcessEnvironment(environment());
        tray.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tray.start(QStringLiteral(TESMOR_BINARY), {});
        QVERIFY(tray.waitForStarted(10'000));
        QTRY_VERIFY_WITH_TIMEOUT(!history().isEmpty(), 30'000); // handed to the tray once it has launched
    }

    void quitTray(QProcess &tray) const
    {
        QCOMPARE(tesmor({QStringLiteral("quit")}).exitCode, 0);
        QVERIFY(tray.waitForFinished(10'000));
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
        env.insert(QStringLiteral("XDG_DATA_DIRS"), QStringLiteral(TESMOR_BUILD_SHARE));
        env.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("tmp")));
        // Our xdg-open first: it records what it was asked to open.
        env.insert(QStringLiteral("PATH"), path(QStringLiteral("bin")) + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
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
        TESMOR_REQUIRE_PEER("TESMOR_UPLOAD_RECORDS", records);
        TESMOR_REQUIRE_PEER("TESMOR_TEST_CA", caFile);
        m_endpoint = endpoint;
        m_records = records;
        m_caFile = caFile;
        for (const char *folder : {"runtime", "tmp", "bin"}) {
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
        QFile opener(path(QStringLiteral("bin/xdg-open")));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + path(QStringLiteral("opened.log")).toUtf8() + "'\n");
        opener.close();
        QVERIFY(opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        QVERIFY(QDir().mkpath(path(QStringLiteral("config/Tesmor"))));
        QFile settings(settingsPath());
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(settingsFor(m_run));
        settings.close();

        clearVaultKeyItem();
        // Unlocked once on the terminal; the tray then unlocks silently within this boot.
        const CommandRun seeded = tesmor({QStringLiteral("history"), QStringLiteral("add"), QStringLiteral("seed clip")}, "right-password\n");
        QVERIFY2(seeded.exitCode == 0, seeded.out + seeded.err);
    }

    void cleanupTestCase() { clearVaultKeyItem(); }

    void hotKeyAndCommandCapture()
    {
        QProcess tray;
        startTray(tray);
        QCOMPARE(history().size(), 1);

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

        quitTray(tray);
        xclip.kill();
        xclip.waitForFinished();
    }

    // `tesmor capture --screen --delay 1`: the whole screen, taken by a tool without asking (the
    // region tool is not used), its link told by a notification whose Open action opens it.
    void screenAfterADelayIsNotified()
    {
        NotificationServer notifications;
        QVERIFY2(notifications.serveOn(QDBusConnection::sessionBus()), "another notification server runs on the test bus");
        const auto stopServing = qScopeGuard([&notifications] { notifications.stop(); });
        QProcess tray;
        startTray(tray);
        const int regionCalls = toolCalls();
        QCOMPARE(tesmor({QStringLiteral("capture"), QStringLiteral("--screen"), QStringLiteral("--delay"), QStringLiteral("1")}).exitCode, 0);
        QTRY_COMPARE_WITH_TIMEOUT(notifications.shown.size(), 1, 60'000);
        const NotificationServer::Shown shown = notifications.shown.first();
        QCOMPARE(shown.summary, QStringLiteral("Link copied"));
        QVERIFY2(shown.body.startsWith(QLatin1String("https://upload.localhost/i/")), qPrintable(shown.body));
        QCOMPARE(shown.actions, (QStringList{QStringLiteral("open"), QStringLiteral("Open")}));
        QCOMPARE(clipboardText(), shown.body);
        QCOMPARE(toolCalls(), regionCalls);
        // The picture is the whole screen.
        const QString number = shown.body.section(QLatin1Char('/'), -1).section(QLatin1Char('.'), 0, 0);
        QFile body(QStringLiteral("%1/%2/%3.body").arg(m_records, m_run, number));
        QVERIFY2(body.open(QIODevice::ReadOnly), qPrintable(body.fileName()));
        const QImage uploaded = QImage::fromData(body.readAll(), "JPEG");
        QVERIFY(!uploaded.isNull());
        QVERIFY2(uploaded.width() >= 640 && uploaded.height() >= 480, "not the whole screen");

        QVERIFY(notifications.invoke(shown.id, QStringLiteral("open")));
        QFile opened(path(QStringLiteral("opened.log")));
        QTRY_VERIFY_WITH_TIMEOUT(opened.exists() && opened.size() > shown.body.size(), 10'000);
        QVERIFY(opened.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(opened.readAll()), shown.body + QLatin1Char('\n'));
        quitTray(tray);
    }

    // An upload that fails is told by a notification with its reason and where the picture was
    // kept instead; it has no action, and the clipboard keeps what it held.
    void failedUploadIsNotified()
    {
        NotificationServer notifications;
        QVERIFY2(notifications.serveOn(QDBusConnection::sessionBus()), "another notification server runs on the test bus");
        const auto stopServing = qScopeGuard([&notifications] { notifications.stop(); });
        // Nothing listens on port 1 of this machine: the connection is refused.
        const QString urlKey = QStringLiteral("tesmor.uploadURL");
        const QString endpoint = QSettings(settingsPath(), QSettings::IniFormat).value(urlKey).toString();
        QSettings(settingsPath(), QSettings::IniFormat).setValue(urlKey, QStringLiteral("https://127.0.0.1:1/upload"));
        const auto restore = qScopeGuard([&] { QSettings(settingsPath(), QSettings::IniFormat).setValue(urlKey, endpoint); });
        QProcess tray;
        startTray(tray);
        const QString before = clipboardText();
        const int calls = toolCalls();
        QCOMPARE(tesmor({QStringLiteral("capture")}).exitCode, 0);
        QTRY_COMPARE_WITH_TIMEOUT(toolCalls(), calls + 1, 10'000);
        choose("picture");
        QTRY_COMPARE_WITH_TIMEOUT(notifications.shown.size(), 1, 60'000);
        const NotificationServer::Shown shown = notifications.shown.first();
        QCOMPARE(shown.summary, QStringLiteral("Upload failed"));
        QCOMPARE(shown.actions, QStringList());
        const QString kept = path(QStringLiteral("Pictures/Tesmor"));
        QVERIFY2(shown.body.contains(QLatin1String("127.0.0.1")) && shown.body.contains(QStringLiteral(" \u2014 saved as ") + kept + QLatin1Char('/')),
                 qPrintable(shown.body));
        const QString keptFile = shown.body.section(QStringLiteral("saved as "), -1);
        QVERIFY(QImage(keptFile).size() == QSize(120, 80));
        QCOMPARE(clipboardText(), before);
        quitTray(tray);
        QVERIFY(QDir(kept).removeRecursively());
    }

    // The settings file, found readable by others, is the owner's alone once the tray runs; an
    // edit while it runs, in place or saved as a new file renamed over it, applies to the next
    // capture without a restart.
    void settingsPrivateAndLive()
    {
        QVERIFY(QFile::setPermissions(settingsPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        QVERIFY(QFile::setPermissions(path(QStringLiteral("config/Tesmor")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                                                   | QFile::ReadGroup | QFile::ExeGroup
                                                                                   | QFile::ReadOther | QFile::ExeOther));
        QProcess tray;
        startTray(tray);
        struct stat status {};
        QVERIFY(::stat(QFile::encodeName(settingsPath()).constData(), &status) == 0);
        QCOMPARE(status.st_mode & 0777, 0600u);
        QVERIFY(::stat(QFile::encodeName(path(QStringLiteral("config/Tesmor"))).constData(), &status) == 0);
        QCOMPARE(status.st_mode & 0777, 0700u);

        for (const bool renamedOver : {false, true}) {
            const QString run = QUuid::createUuid().toString(QUuid::Id128);
            if (renamedOver) {
                const QString saved = settingsPath() + QStringLiteral(".new");
                QFile file(saved);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(settingsFor(run));
                file.close();
                QVERIFY(::rename(QFile::encodeName(saved).constData(), QFile::encodeName(settingsPath()).constData()) == 0);
            } else {
                QFile file(settingsPath());
                QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                file.write(settingsFor(run));
            }
            const int calls = toolCalls();
            QCOMPARE(tesmor({QStringLiteral("capture")}).exitCode, 0);
            QTRY_COMPARE_WITH_TIMEOUT(toolCalls(), calls + 1, 10'000);
            choose("picture");
            QTRY_COMPARE_WITH_TIMEOUT(uploadsOf(run).size(), 1, 30'000);
            const QString link = QStringLiteral("https://upload.localhost/i/%1.jpg").arg(uploadsOf(run).first());
            QTRY_COMPARE_WITH_TIMEOUT(clipboardText(), link, 30'000);
        }
        quitTray(tray);
    }
};

QTEST_GUILESS_MAIN(TestCaptureTray)
#include "tst_capturetray.moc"

// `tesmor remote --site-file` against the OpenSSH servers of tests/peers/sshd.sh, through the
// built executable, with a home and a data root of the test's own.
#include "storage/StorageModel.h"
#include "support/CommandRun.h"
#include "support/FeedingFifo.h"
#include "support/Peers.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <unistd.h>

using namespace tesmor;

// Runs the built executable as a child whose HOME and XDG folders lie in m_home. m_home lasts for
// the whole run, so the known_hosts written by one test is seen by the next. transfers must
// therefore stay the first test to reach the main server, or its first-contact warning will not
// appear.
class TestSftpCli : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // The server's root folder. It is also used as a local path (QFile::exists, QDir), so the
    // server shares this machine's file system.
    QString m_root;

    // status is -1 when the child did not exit normally, as after a crash or a kill.
    struct Run {
        int status = -1;
        QByteArray out;
        QByteArray err;
    };

    // Password login with the account given in the environment; only the port differs between
    // servers.
    static StorageSite site(int port)
    {
        StorageSite site = StorageSite::blank(StorageKind::sftp);
        site.host = QStringLiteral("127.0.0.1");
        site.port = port;
        site.username = qEnvironmentVariable("TESMOR_SSHD_USER");
        site.secret = qEnvironmentVariable("TESMOR_SSHD_PASS");
        return site;
    }

    QString siteFile(int port) const { return siteFile(site(port)); }

    // The file is named after the port, so a later write for the same port replaces it. It is made
    // owner-only before the site, secret included, is written.
    QString siteFile(const StorageSite &site) const
    {
        const QString path = m_home.filePath(QStringLiteral("site-%1.json").arg(site.port));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            qFatal("cannot write %s", qPrintable(path));
        file.write(QJsonDocument(site.toJson()).toJson());
        return path;
    }

    // Pointing XDG_DATA_HOME at m_home/data is what puts known_hosts at data/Tesmor/known_hosts.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        return environment;
    }

    Run remote(int port, const QStringList &operation) const { return remote(siteFile(port), operation); }

    Run remote(const QString &siteFile, const QStringList &operation) const
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.setChildProcessModifier([] { ::setsid(); }); // no terminal: nobody to ask
        process.start(QStringLiteral(TESMOR_EXECUTABLE),
                      QStringList{QStringLiteral("remote"), QStringLiteral("--site-file"), siteFile} + operation);
        // After two minutes the child is killed; the second wait collects it so its exit status
        // and output can be read.
        if (!process.waitForFinished(120'000))
            process.kill();
        process.waitForFinished();
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput(), process.readAllStandardError()};
    }

    QString knownHosts() const { return m_home.filePath(QStringLiteral("data/Tesmor/known_hosts")); }

private Q_SLOTS:
    void initTestCase()
    {
        TESMOR_REQUIRE_PEER("TESMOR_SSHD_ROOT", root);
        m_root = root;
    }

    // Walks one folder through mkdir, put, ls --json, get and rm, each as a separate run. The
    // folder name takes 12 characters of a fresh UUID, so runs do not collide.
    void transfers()
    {
        const int port = qEnvironmentVariableIntValue("TESMOR_SSHD_PORT");
        const QString folder = m_root + QStringLiteral("/cli-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        const QString local = m_home.filePath(QStringLiteral("up.txt"));
        QFile upload(local);
        QVERIFY(upload.open(QIODevice::WriteOnly));
        upload.write("from the command line\n");
        upload.close();

        const Run made = remote(port, {QStringLiteral("mkdir"), folder});
        QVERIFY2(made.status == 0, made.err);
        // The first contact is announced the way ssh announces it, key type and fingerprint included.
        QCOMPARE(made.err, QStringLiteral("Warning: Permanently added '[127.0.0.1]:%1' (ssh-ed25519 %2) to the list of "
                                          "known hosts.\n")
                               .arg(port)
                               .arg(qEnvironmentVariable("TESMOR_SSHD_FINGERPRINT"))
                               .toUtf8());
        const Run put = remote(port, {QStringLiteral("put"), local, folder + QStringLiteral("/a b.txt")});
        QVERIFY2(put.status == 0, put.err);
        QCOMPARE(put.err, QByteArray()); // known from then on

        const Run json = remote(port, {QStringLiteral("ls"), folder, QStringLiteral("--json")});
        QCOMPARE(json.status, 0);
        const QJsonArray items = QJsonDocument::fromJson(json.out).array();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0][QStringLiteral("path")].toString(), folder + QStringLiteral("/a b.txt"));
        // 22 is the byte count of "from the command line\n".
        QCOMPARE(items[0][QStringLiteral("size")].toInt(), 22);

        const QString downloaded = m_home.filePath(QStringLiteral("down.txt"));
        QCOMPARE(remote(port, {QStringLiteral("get"), folder + QStringLiteral("/a b.txt"), downloaded}).status, 0);
        QFile down(downloaded);
        QVERIFY(down.open(QIODevice::ReadOnly));
        QCOMPARE(down.readAll(), QByteArray("from the command line\n"));

        // rm --dir on a folder that still holds the file exits with 1.
        const Run refused = remote(port, {QStringLiteral("rm"), folder, QStringLiteral("--dir")});
        QCOMPARE(refused.status, 1); // not empty
        const Run removed = remote(port, {QStringLiteral("rm"), folder + QStringLiteral("/a b.txt")});
        QVERIFY2(removed.status == 0, removed.err);
        QCOMPARE(remote(port, {QStringLiteral("rm"), folder, QStringLiteral("--dir")}).status, 0);
        QVERIFY(!QFile::exists(folder));

        // The first contact was recorded in the data root, owner-only.
        QFile recorded(knownHosts());
        QVERIFY(recorded.open(QIODevice::ReadOnly));
        QVERIFY(recorded.readAll().startsWith(QStringLiteral("[127.0.0.1]:%1 ssh-ed25519 ").arg(port).toUtf8()));
        // Both the group and the other read bits must be clear.
        QCOMPARE(recorded.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    }

    // A killed upload never leaves a partial file under the final name: the old version stays
    // whole. The source is a pipe fed 1 MiB, so the upload is held part-way when it is killed.
    void killedPutKeepsTheOldFile()
    {
        const int port = qEnvironmentVariableIntValue("TESMOR_SSHD_PORT");
        const QString folder = m_root + QStringLiteral("/cli-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        const QString old = m_home.filePath(QStringLiteral("old.txt"));
        QFile oldFile(old);
        // "the old version\n" is 16 bytes.
        QVERIFY(oldFile.open(QIODevice::WriteOnly) && oldFile.write("the old version\n") == 16);
        oldFile.close();
        QCOMPARE(remote(port, {QStringLiteral("mkdir"), folder}).status, 0);
        QCOMPARE(remote(port, {QStringLiteral("put"), old, folder + QStringLiteral("/file")}).status, 0);

        // The FIFO source lets the test decide how many bytes the upload can read.
        FeedingFifo source(m_home.filePath(QStringLiteral("source")));
        QVERIFY(source.isOpen());
        QProcess put;
        put.setProcessEnvironment(environment());
        put.start(QStringLiteral(TESMOR_EXECUTABLE), {QStringLiteral("remote"), QStringLiteral("--site-file"), siteFile(port),
                                                      QStringLiteral("put"), source.path(), folder + QStringLiteral("/file"),
                                                      QStringLiteral("--overwrite")});
        QVERIFY(source.feed(1024 * 1024));
        const QDir stored(folder);
        // Waits up to 30 s until a partial upload for "file" holds at least 512 KiB, half of the 1
        // MiB fed, so the kill lands mid-transfer.
        QTRY_VERIFY_WITH_TIMEOUT(partialUploadSize(stored, QStringLiteral("file")) >= 512 * 1024, 30'000);
        put.kill();
        QVERIFY(put.waitForFinished());

        QFile kept(stored.filePath(QStringLiteral("file")));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // The final name still holds the 16 old bytes.
        QCOMPARE(kept.readAll(), QByteArray("the old version\n"));
    }

    // An encrypted key's passphrase is asked on the terminal without echo, as ssh asks it.
    void asksForAKeysPassphraseOnTheTerminal()
    {
        // The secret is cleared, so only the RSA key file can log in on the key server.
        StorageSite keySite = site(qEnvironmentVariableIntValue("TESMOR_SSHD_KEYS_PORT"));
        keySite.secret.clear();
        keySite.keyFile = qEnvironmentVariable("TESMOR_SSHD_KEY_RSA");
        const QString file = siteFile(keySite);
        const QStringList list{QStringLiteral("remote"), QStringLiteral("--site-file"), file, QStringLiteral("ls"),
                               QStringLiteral(".")};
        const QByteArray passphrase = qgetenv("TESMOR_SSHD_KEY_RSA_PASSPHRASE");

        // The passphrase and a newline are given as input to the run. The expected prompt names
        // the key file, with "\r\n" before "Passphrase:".
        const CommandRun typed = runCommand(QStringLiteral(TESMOR_EXECUTABLE), list, environment(), passphrase + "\n", true);
        QVERIFY2(typed.exitCode == 0, typed.out + typed.err);
        QVERIFY2(typed.out.contains("Passphrase for " + keySite.keyFile.toUtf8() + "\r\nPassphrase:"), typed.out);
        // Never echoed by Tesmor (the terminal itself shows what was typed ahead of the prompt).
        QVERIFY2(!typed.out.mid(typed.out.indexOf("Passphrase:")).contains(passphrase), typed.out);

        // remote() starts the child in a new session with no terminal, so there is no one to ask:
        // it exits with 1 and names the key.
        const Run noTerminal = remote(file, {QStringLiteral("ls"), QStringLiteral(".")});
        QCOMPARE(noTerminal.status, 1);
        QCOMPARE(noTerminal.err, "tesmor: The key " + keySite.keyFile.toUtf8() + " needs its passphrase\n");
    }

    void refusesAChangedHostKey()
    {
        // The other server's address with the main server's key: a known host showing another key.
        const int otherPort = qEnvironmentVariableIntValue("TESMOR_SSHD_OTHER_PORT");
        // The data folder may not exist yet, so it is created before the stale entry is appended.
        QDir().mkpath(QFileInfo(knownHosts()).path());
        QFile stale(knownHosts());
        QVERIFY(stale.open(QIODevice::Append));
        stale.write(QStringLiteral("[127.0.0.1]:%1 %2\n").arg(otherPort).arg(qEnvironmentVariable("TESMOR_SSHD_HOST_KEY")).toUtf8());
        stale.close();

        // An empty path is passed; the run must fail at the host key check, with nothing on
        // standard output.
        const Run run = remote(otherPort, {QStringLiteral("ls"), QString()});
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains("has changed"), run.err);
        // The error shows the fingerprint the other server really presented, not the recorded one.
        QVERIFY2(run.err.contains(qgetenv("TESMOR_SSHD_OTHER_FINGERPRINT")), run.err);
        QVERIFY(run.out.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSftpCli)
#include "tst_sftpcli.moc"

// `tesmor remote --site-file` against pyftpdlib, through the built executable.
#include "storage/StorageModel.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include "ScriptedFtpServer.h"
#include "support/FeedingFifo.h"
#include "support/Peers.h"

#include <QDir>
#include <QUuid>

#include <future>

#include <signal.h>

using namespace tesmor;

namespace {

// Status is the exit code, or -1 when the process did not exit normally (killed or crashed). A
// test that compares it against 0, 1 or 2 then fails instead of reading a meaningless code.
struct Outcome {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the built executable and waits up to 60 seconds. A run still going is killed, and the
// second wait reaps it so that the status and both outputs can be read. A killed run reports -1
// through Outcome.
Outcome runTesmor(const QStringList &arguments, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(TESMOR_EXECUTABLE), arguments);
    if (!process.waitForFinished(60'000))
        process.kill();
    process.waitForFinished();
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

// True only when the open, the full write and the permission change all succeed. Site files are
// written owner-only because the refusals test shows that a site file readable by others is
// refused.
bool writeFile(const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.setPermissions(permissions);
}

// A file that cannot be opened reads as the marker "(missing)", so comparing an absent file fails
// with a readable value instead of matching empty content.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

} // namespace

// Each test drives the executable as a separate process. Assertions therefore see only what a user
// sees: the exit status, standard output, standard error and the files on both sides.
class TestFtpCli : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Rewritten by init before every test function and every data row, so a row that changes it
    // cannot affect the next.
    QString m_siteFile;
    // The folder the pyftpdlib peer serves as "/". Tests read it straight from disk to check what
    // the server really stored, independently of the client.
    QString m_serverRoot;

private Q_SLOTS:
    // Builds a clear-text site for the pyftpdlib peer from the environment and writes it
    // owner-only. Writing it again here also restores the owner-only permissions after the
    // refusals row that widens them.
    void init()
    {
        TESMOR_REQUIRE_PEER("TESMOR_PYFTPDLIB_PORT", port);
        StorageSite site = StorageSite::blank(StorageKind::ftp);
        site.host = QStringLiteral("127.0.0.1");
        site.port = port.toLongLong();
        site.username = qEnvironmentVariable("TESMOR_PYFTPDLIB_USER");
        site.secret = qEnvironmentVariable("TESMOR_PYFTPDLIB_PASS");
        // The peer speaks plain FTP, which is why clearSiteIsCalledUnencrypted expects the warning
        // on standard error.
        site.tls = TlsMode::none;
        m_serverRoot = qEnvironmentVariable("TESMOR_PYFTPDLIB_ROOT");
        m_siteFile = m_dir.filePath(QStringLiteral("site.json"));
        QVERIFY(writeFile(m_siteFile, QJsonDocument(site.toJson()).toJson(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }

    // One pass through the operations in order: mkdir, put, ls as JSON and as text, get, a failing
    // get, rm of the file, then rm of the folder. Each step depends on the state the previous one
    // left.
    void transfers()
    {
        // "cli-" plus the first 12 hex digits of a random UUID gives a folder that no other run or
        // test row will use on the shared peer.
        const QString folder = QStringLiteral("cli-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        const QString local = m_dir.filePath(QStringLiteral("up.txt"));
        QVERIFY(writeFile(local, "from the command line\n", QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        // Puts the site arguments in front of every operation, so only the operation and its
        // operands vary below.
        const auto remote = [&](const QStringList &operation) {
            return runTesmor(QStringList{QStringLiteral("remote"), QStringLiteral("--site-file"), m_siteFile} + operation);
        };

        QCOMPARE(remote({QStringLiteral("mkdir"), folder}).status, 0);
        // The space in "a b.txt" checks that a name with a space reaches the server as a single,
        // unchanged name.
        const Outcome put = remote({QStringLiteral("put"), local, folder + QStringLiteral("/a b.txt")});
        QVERIFY2(put.status == 0, put.err);
        QCOMPARE(readFile(m_serverRoot + QLatin1Char('/') + folder + QStringLiteral("/a b.txt")), readFile(local));

        const Outcome json = remote({QStringLiteral("ls"), folder, QStringLiteral("--json")});
        QCOMPARE(json.status, 0);
        const QJsonArray items = QJsonDocument::fromJson(json.out).array();
        // Exactly one entry, because the folder was created empty just above.
        QCOMPARE(items.size(), 1);
        // The Modified time is MLSD's "modify", in UTC: within a day of now.
        const QDateTime modified = QDateTime::fromString(items[0].toObject().value(QStringLiteral("modified")).toString(), Qt::ISODate);
        // Only validity and a one-day window are checked, which tolerates clock and time-zone
        // differences between the test and the server. The raw JSON is printed on failure.
        QVERIFY2(modified.isValid() && qAbs(modified.secsTo(QDateTime::currentDateTimeUtc())) < 24 * 3600, json.out.constData());
        // The size is 22, the length of "from the command line\n" (4+1+3+1+7+1+4+1). The expected
        // "modified" is the parsed value formatted again, so the client must already print exactly
        // that ISO form.
        QCOMPARE(items[0].toObject(), (QJsonObject{{QStringLiteral("name"), QStringLiteral("a b.txt")},
                                                   {QStringLiteral("path"), QLatin1Char('/') + folder + QStringLiteral("/a b.txt")},
                                                   {QStringLiteral("isDir"), false},
                                                   {QStringLiteral("size"), 22},
                                                   {QStringLiteral("modified"), modified.toString(Qt::ISODate)}}));
        const Outcome text = remote({QStringLiteral("ls"), QStringLiteral("/")});
        QCOMPARE(text.status, 0);
        // In the plain listing the folder shows up with a trailing slash, in a line that has "  -
        // " before its name.
        QVERIFY2(text.out.contains("  -  " + folder.toUtf8() + "/\n"), text.out);

        const QString downloaded = m_dir.filePath(QStringLiteral("down.txt"));
        QCOMPARE(remote({QStringLiteral("get"), folder + QStringLiteral("/a b.txt"), downloaded}).status, 0);
        QCOMPARE(readFile(downloaded), readFile(local));

        // --overwrite is given so that the existing down.txt does not cause the refusal; only the
        // server's answer for the missing file can make this fail.
        const Outcome missing = remote({QStringLiteral("get"), folder + QStringLiteral("/missing"), downloaded, QStringLiteral("--overwrite")});
        QCOMPARE(missing.status, 1);
        QVERIFY2(missing.err.contains("\ntesmor: 550"), missing.err); // after the word that the site is not encrypted
        // The failed get leaves the earlier download untouched, byte for byte.
        QCOMPARE(readFile(downloaded), readFile(local));

        QCOMPARE(remote({QStringLiteral("rm"), folder + QStringLiteral("/a b.txt")}).status, 0);
        QCOMPARE(remote({QStringLiteral("rm"), folder, QStringLiteral("--dir")}).status, 0);
        // Checked on the server's disk, so the folder is really gone and not just hidden from a
        // listing.
        QVERIFY(!QFile::exists(m_serverRoot + QLatin1Char('/') + folder));
    }

    // A killed upload never leaves a partial file under the final name: the old version stays
    // whole. The source is a pipe fed 1 MiB, so the upload is held part-way when it is killed.
    void killedPutKeepsTheOldFile()
    {
        const QString folder = QStringLiteral("cli-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        const QString old = m_dir.filePath(QStringLiteral("old.txt"));
        QVERIFY(writeFile(old, "the old version\n", QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        const QStringList site{QStringLiteral("remote"), QStringLiteral("--site-file"), m_siteFile};
        QCOMPARE(runTesmor(site + QStringList{QStringLiteral("mkdir"), folder}).status, 0);
        // A whole first version is stored first, so there is something the killed upload could
        // damage.
        QCOMPARE(runTesmor(site + QStringList{QStringLiteral("put"), old, folder + QStringLiteral("/file")}).status, 0);

        FeedingFifo source(m_dir.filePath(QStringLiteral("source")));
        QVERIFY(source.isOpen());
        QProcess put;
        put.start(QStringLiteral(TESMOR_EXECUTABLE), site + QStringList{QStringLiteral("put"), source.path(), folder + QStringLiteral("/file"), QStringLiteral("--overwrite")});
        // Feeds the pipe. The upload below then has data to send, but cannot finish while the test
        // holds the rest back.
        QVERIFY(source.feed(1024 * 1024));
        const QDir stored(m_serverRoot + QLatin1Char('/') + folder);
        // Waits up to 30 seconds until partialUploadSize for "file" in the stored folder reaches
        // 512 KiB. The kill below therefore comes while the transfer is under way, not before it
        // starts.
        QTRY_VERIFY_WITH_TIMEOUT(partialUploadSize(stored, QStringLiteral("file")) >= 512 * 1024, 30'000);
        // On Unix QProcess::kill sends SIGKILL, so the client gets no chance to clean up. What
        // remains on the server is whatever the transfer itself left.
        put.kill();
        QVERIFY(put.waitForFinished());

        // The final name still holds exactly the 16 bytes of the old version.
        QCOMPARE(readFile(stored.filePath(QStringLiteral("file"))), QByteArray("the old version\n"));
    }

    // Ctrl-C ends a download from a server that stopped sending at once, with the shell's status
    // for an interrupted command and no partial file; the idle time-out (a minute) is far off.
    void interruptEndsAStalledGet()
    {
        // Set from the server's thread once it has answered RETR with 150. SIGINT is then sent
        // only while the download is under way.
        std::promise<void> stalled;
        // The script announces 10,000,000 bytes through SIZE but sends only 300 KiB and then
        // stalls. The client is left waiting mid-file, with only the interrupt to end it.
        ScriptedFtpServer server([&](ScriptedSession &s) {
            s.login();
            s.expect(QStringLiteral("SIZE /remote.bin"));
            s.reply(QStringLiteral("213 10000000"));
            s.passive();
            s.expect(QStringLiteral("RETR /remote.bin"));
            s.reply(QStringLiteral("150 sending"));
            stalled.set_value();
            s.sendDataAndStall(QByteArray(300 * 1024, 'y'));
            // Keeps the control connection silent too, so no reply can end the download before the
            // signal does.
            s.waitForClientToClose();
        });
        StorageSite site = StorageSite::blank(StorageKind::ftp);
        site.host = QStringLiteral("127.0.0.1");
        site.port = server.port();
        site.username = QStringLiteral("user");
        site.secret = QStringLiteral("secret");
        site.tls = TlsMode::none;
        // A separate site file, so the pyftpdlib site written by init is left as it is.
        const QString siteFile = m_dir.filePath(QStringLiteral("scripted.json"));
        QVERIFY(writeFile(siteFile, QJsonDocument(site.toJson()).toJson(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        const QString local = m_dir.filePath(QStringLiteral("downloads"));
        // An empty folder as the destination, so the last check can show that nothing at all was
        // left in it.
        QVERIFY(QDir().mkpath(local));

        QProcess get;
        get.start(QStringLiteral(TESMOR_EXECUTABLE), {QStringLiteral("remote"), QStringLiteral("--site-file"), siteFile,
                                                      QStringLiteral("get"), QStringLiteral("remote.bin"),
                                                      local + QStringLiteral("/remote.bin")});
        // Bounded at 30 seconds, so a client that never reaches RETR fails here instead of hanging
        // the test.
        QCOMPARE(stalled.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        // SIGINT is what Ctrl-C delivers from a shell.
        QCOMPARE(::kill(pid_t(get.processId()), SIGINT), 0);
        // Ten seconds is far below the minute-long idle time-out. Finishing in time shows the
        // interrupt ended the run, not the time-out.
        QVERIFY(get.waitForFinished(10'000));
        QCOMPARE(get.exitStatus(), QProcess::NormalExit);
        // The shell convention for a command ended by a signal: 128 plus its number, so 130 for
        // SIGINT on Linux.
        QCOMPARE(get.exitCode(), 128 + SIGINT);
        // finish() comes before failures(), because only then is the server's record complete.
        server.finish();
        QCOMPARE(server.failures(), QStringList());
        // Hidden entries are included, so a dot-named temporary file would also fail the check.
        QCOMPARE(QDir(local).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // The README's example of an FTP site, pointed at the peer, serves as a site file as it
    // serves `sites add`: only the members a person writes.
    void readmeExampleAsSiteFile()
    {
        QFile readme(QStringLiteral(TESMOR_README));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(readme.readAll());
        // The first ftp example in the README; the test fails if the README has none.
        const qsizetype start = text.indexOf(QLatin1String("{\"kind\": \"ftp\""));
        QVERIFY(start >= 0);
        QJsonParseError error;
        // Takes the text from the opening brace up to the first closing brace after it. This works
        // only while the example object has no nested object.
        QJsonObject example = QJsonDocument::fromJson(text.mid(start, text.indexOf(QLatin1Char('}'), start) - start + 1).toUtf8(), &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        // The example must be what a person writes, so it carries no id.
        QVERIFY(!example.contains(QLatin1String("id")));
        const QJsonObject peer = QJsonDocument::fromJson(readFile(m_siteFile)).object();
        // Only the connection members are taken from the peer's site file. Any other member the
        // README example has is kept as written.
        for (const char *member : {"host", "port", "username", "secret", "tls"})
            example.insert(QLatin1String(member), peer.value(QLatin1String(member)));
        example.insert(QStringLiteral("initialPath"), QStringLiteral("/"));
        const QString file = m_dir.filePath(QStringLiteral("readme-site.json"));
        QVERIFY(writeFile(file, QJsonDocument(example).toJson(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));

        const Outcome listed = runTesmor({QStringLiteral("remote"), QStringLiteral("--site-file"), file, QStringLiteral("ls"), QStringLiteral("/")});
        QVERIFY2(listed.status == 0, listed.err);
    }

    // A site in the clear says so on every use, before the password goes out.
    void clearSiteIsCalledUnencrypted()
    {
        const Outcome listed = runTesmor({QStringLiteral("remote"), QStringLiteral("--site-file"), m_siteFile, QStringLiteral("ls"), QStringLiteral("/")});
        QCOMPARE(listed.status, 0);
        const QJsonObject site = QJsonDocument::fromJson(readFile(m_siteFile)).object();
        // Standard error must be exactly this one line. It names the host and the port read back
        // from the site file.
        QCOMPARE(listed.err, QStringLiteral("tesmor: Not encrypted: the login and files for 127.0.0.1:%1 travel in the clear\n")
                                 .arg(site.value(QLatin1String("port")).toInteger())
                                 .toUtf8());
    }

    // Explicit and implicit TLS against servers that take nothing else, the test CA trusted
    // through the tesmor.caFile setting; a certificate that fails the check is refused with the
    // reason, as nobody can be asked.
    void overTls_data()
    {
        QTest::addColumn<QString>("portVariable");
        QTest::addColumn<QString>("tls");
        // An empty error marks a row where mkdir, put, ls, get and both kinds of rm must all
        // succeed.
        QTest::addColumn<QByteArray>("error"); // empty: every operation works
        QTest::newRow("explicit") << QStringLiteral("TESMOR_VSFTPD_EXPLICIT_PORT") << QStringLiteral("explicit") << QByteArray();
        QTest::newRow("implicit") << QStringLiteral("TESMOR_VSFTPD_IMPLICIT_PORT") << QStringLiteral("implicit") << QByteArray();
        // The test CA is trusted, but this server's certificate is self-signed. With nobody to
        // ask, the run is refused and the message names the reason and the fingerprint.
        QTest::newRow("self-signed") << QStringLiteral("TESMOR_VSFTPD_SELFSIGNED_PORT") << QStringLiteral("explicit")
                                     << QByteArray("is not trusted: self-signed certificate (SHA-256 fingerprint ");
        // A clear site against a server that requires TLS must be refused, not attempted in the
        // clear.
        QTest::newRow("clear site") << QStringLiteral("TESMOR_VSFTPD_EXPLICIT_PORT") << QStringLiteral("none")
                                    << QByteArray("must use encryption");
    }
    void overTls()
    {
        QFETCH(QString, portVariable);
        QFETCH(QString, tls);
        QFETCH(QByteArray, error);
        TESMOR_REQUIRE_PEER("TESMOR_TEST_CA", caFile);
        TESMOR_REQUIRE_PEER("TESMOR_VSFTPD_ROOT", serverRoot);
        const QString port = qEnvironmentVariable(qPrintable(portVariable));
        // A temporary home, so the executable reads only the settings written here and writes any
        // trust data here, not into the user's real folders.
        QTemporaryDir home;
        QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("config/Tesmor"))));
        // The settings file names the test CA through tesmor.caFile, the only setting it holds.
        QVERIFY(writeFile(home.filePath(QStringLiteral("config/Tesmor/Tesmor.conf")), "[General]\ntesmor.caFile=" + caFile.toUtf8() + '\n',
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // HOME and both XDG folders point inside the temporary home, so the settings and data
        // paths resolve there whichever of them the executable uses.
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        // Written as JSON directly, with tls as the strings the site file takes: "explicit",
        // "implicit" or "none".
        const QJsonObject site{{QStringLiteral("kind"), QStringLiteral("ftp")},
                               {QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                               {QStringLiteral("port"), port.toInt()},
                               {QStringLiteral("username"), qEnvironmentVariable("TESMOR_VSFTPD_USER")},
                               {QStringLiteral("secret"), qEnvironmentVariable("TESMOR_VSFTPD_PASS")},
                               {QStringLiteral("tls"), tls}};
        const QString siteFile = home.filePath(QStringLiteral("site.json"));
        QVERIFY(writeFile(siteFile, QJsonDocument(site).toJson(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        const auto remote = [&](const QStringList &operation) {
            return runTesmor(QStringList{QStringLiteral("remote"), QStringLiteral("--site-file"), siteFile} + operation, environment);
        };
        const QString folder = QStringLiteral("cli-tls-") + QUuid::createUuid().toString(QUuid::Id128).left(12);

        const Outcome made = remote({QStringLiteral("mkdir"), folder});
        // A refused row must fail with status 1 and the expected text. It must leave no folder on
        // the server and no trusted_certificates file, so a refused certificate is never recorded.
        if (!error.isEmpty()) {
            QCOMPARE(made.status, 1);
            QVERIFY2(made.err.contains(error), made.err);
            QVERIFY(!QDir(serverRoot + QLatin1Char('/') + folder).exists());
            QVERIFY(!QFile::exists(home.filePath(QStringLiteral("data/Tesmor/trusted_certificates"))));
            return;
        }
        QVERIFY2(made.status == 0 && made.err.isEmpty(), made.err);
        const QString local = home.filePath(QStringLiteral("up.bin"));
        // 7 bytes past 200 KiB, so the length is not a whole number of KiB. Each byte is i*7919 %
        // 251; for example i=1 gives 7919 - 31*251 = 138. The content is varied and can be rebuilt
        // for comparison.
        QByteArray bytes(200 * 1024 + 7, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 7919 % 251);
        QVERIFY(writeFile(local, bytes, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        const Outcome put = remote({QStringLiteral("put"), local, folder + QStringLiteral("/up.bin")});
        QVERIFY2(put.status == 0, put.err);
        // The upload is checked on the server's disk before the same bytes are fetched back
        // through get.
        QCOMPARE(readFile(serverRoot + QLatin1Char('/') + folder + QStringLiteral("/up.bin")), bytes);
        const Outcome listed = remote({QStringLiteral("ls"), folder});
        QVERIFY2(listed.status == 0 && listed.out.contains("up.bin"), listed.err);
        const QString downloaded = home.filePath(QStringLiteral("down.bin"));
        const Outcome got = remote({QStringLiteral("get"), folder + QStringLiteral("/up.bin"), downloaded});
        QVERIFY2(got.status == 0, got.err);
        QCOMPARE(readFile(downloaded), bytes);
        // Removes the file, then the folder, and finally checks on disk that nothing is left.
        QCOMPARE(remote({QStringLiteral("rm"), folder + QStringLiteral("/up.bin")}).status, 0);
        QCOMPARE(remote({QStringLiteral("rm"), folder, QStringLiteral("--dir")}).status, 0);
        QVERIFY(!QDir(serverRoot + QLatin1Char('/') + folder).exists());
    }

    // get and put never replace a file that is there unless told to.
    void anExistingTargetIsReplacedOnlyWithOverwrite_data()
    {
        QTest::addColumn<bool>("get");
        // A bare name is checked only for put, against a file placed directly in the server root.
        QTest::addColumn<bool>("inFolder"); // REMOTE in a folder, or a bare name in the start folder
        QTest::addColumn<bool>("overwrite");
        QTest::newRow("get refused") << true << true << false;
        QTest::newRow("get --overwrite") << true << true << true;
        QTest::newRow("put refused") << false << true << false;
        QTest::newRow("put --overwrite") << false << true << true;
        QTest::newRow("put bare name refused") << false << false << false;
    }
    void anExistingTargetIsReplacedOnlyWithOverwrite()
    {
        QFETCH(bool, get);
        QFETCH(bool, inFolder);
        QFETCH(bool, overwrite);
        const QString unique = QStringLiteral("cli-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        // Made directly on the server's disk, as is the existing remote file below.
        if (inFolder)
            QVERIFY(QDir(m_serverRoot).mkdir(unique));
        // For example "cli-<id>/same.txt" in a folder, or "cli-<id>.txt" in the start folder.
        const QString remote = inFolder ? unique + QStringLiteral("/same.txt") : unique + QStringLiteral(".txt");
        const QString onServer = m_serverRoot + QLatin1Char('/') + remote;
        const QString local = m_dir.filePath(unique + QStringLiteral("-same.txt"));
        const auto permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        // The two sides hold different texts, so the outcome shows which way, if any, the data
        // moved.
        QVERIFY(writeFile(onServer, "on the server", permissions));
        QVERIFY(writeFile(local, "on this computer", permissions));

        QStringList arguments{QStringLiteral("remote"), QStringLiteral("--site-file"), m_siteFile};
        arguments += get ? QStringList{QStringLiteral("get"), remote, local} : QStringList{QStringLiteral("put"), local, remote};
        if (overwrite)
            arguments.append(QStringLiteral("--overwrite"));
        const Outcome outcome = runTesmor(arguments);
        // Status 0 with --overwrite, 1 when refused. The refusal message must mention both
        // "exists" and "--overwrite".
        QCOMPARE(outcome.status, overwrite ? 0 : 1);
        if (!overwrite)
            QVERIFY2(outcome.err.contains("exists") && outcome.err.contains("--overwrite"), outcome.err);
        // The side that would be written keeps its file unless --overwrite was given.
        const QString written = get ? local : onServer;
        // The written side holds the server's text exactly when overwrite equals get. For example,
        // get with --overwrite gives the server's text in the local file, and put refused leaves
        // the server's text on the server.
        QCOMPARE(readFile(written), overwrite == get ? QByteArray("on the server") : QByteArray("on this computer"));
        // The side read from never changes, in any row.
        QCOMPARE(readFile(get ? onServer : local), get ? QByteArray("on the server") : QByteArray("on this computer"));
    }

    void refusals_data()
    {
        QTest::addColumn<QStringList>("operation");
        QTest::addColumn<bool>("sharedFile");
        // Status 1 is expected for a refused site file, 2 for wrong usage.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("error");
        QTest::newRow("site file readable by others") << QStringList{QStringLiteral("ls"), QStringLiteral("/")} << true
                                                      << 1 << QByteArray("is readable by other users");
        QTest::newRow("unknown operation") << QStringList{QStringLiteral("list"), QStringLiteral("/")} << false << 2
                                           << QByteArray("Usage:");
        // get with only one operand.
        QTest::newRow("missing operand") << QStringList{QStringLiteral("get"), QStringLiteral("/x")} << false << 2
                                         << QByteArray("Usage:");
    }

    void refusals()
    {
        QFETCH(QStringList, operation);
        QFETCH(bool, sharedFile);
        // Widens the permissions of the owner-only file. init rewrites it owner-only before the
        // next row.
        if (sharedFile)
            QVERIFY(QFile::setPermissions(m_siteFile, QFile::permissions(m_siteFile) | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        const Outcome outcome = runTesmor(QStringList{QStringLiteral("remote"), QStringLiteral("--site-file"), m_siteFile} + operation);
        // Compares against the "status" column of the current row.
        QTEST(outcome.status, "status");
        QFETCH(QByteArray, error);
        QVERIFY2(outcome.err.contains(error), outcome.err);
        // No refusal writes anything to standard output.
        QVERIFY(outcome.out.isEmpty());
    }
};

// A QCoreApplication is enough, as the tests only start processes and read files.
QTEST_GUILESS_MAIN(TestFtpCli)
#include "tst_ftpcli.moc"

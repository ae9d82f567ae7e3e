// `tesmor remote … link` as a user runs it: the real binary with a home of the test's own, sites
// from files and from the sealed store, links to files on the S3 and Azure peers fetched with
// no credentials.
#include "net/HttpSession.h"
#include "storage/StorageModel.h"
#include "storage/clients/ObjectStoreTesting.h"
#include "support/CommandRun.h"
#include "support/Peers.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace tesmor;
using ObjectStoreTesting::peerSite;

// Every test runs the real binary with m_home as the user's home, so settings, site files and the
// sealed store live in a temporary folder that goes away with the test object.
class TestLinkCli : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // Taken from TESMOR_TEST_CA; it is written into the settings as tesmor.caFile and also trusted
    // by fetch.
    QString m_caFile;

    // Rewrites the settings file from scratch on each call: the CA line always, the expiry line
    // only when given. An empty value leaves tesmor.linkExpiry unset, so the built-in default
    // applies.
    void writeSettings(const QString &linkExpiry) const
    {
        const QString folder = m_home.filePath(QStringLiteral("config/Tesmor"));
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/Tesmor.conf"));
        // A failing QVERIFY here returns only from this helper, not from the calling test.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[General]\ntesmor.caFile=" + m_caFile.toUtf8() + '\n');
        if (!linkExpiry.isEmpty())
            file.write("tesmor.linkExpiry=" + linkExpiry.toUtf8() + '\n');
    }

    // A private file holding the site's JSON, as `--site-file` wants it.
    QString siteFile(const StorageSite &site) const
    {
        // Named after the site's id, so writing the same site again overwrites its one file.
        const QString path = m_home.filePath(site.id.toString(QUuid::Id128) + QStringLiteral(".json"));
        QFile file(path);
        // Failing to open the file or restrict it to its owner aborts the whole run with qFatal
        // rather than failing a single test.
        if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            qFatal("cannot write %s", qPrintable(path));
        file.write(QJsonDocument(site.toJson()).toJson());
        return path;
    }

    CommandRun tesmor(const QStringList &arguments, const QByteArray &input = {}) const
    {
        // The binary comes from TESMOR_BINARY, runs with the test's home as its environment, and
        // gets input on standard input.
        return runCommand(QStringLiteral(TESMOR_BINARY), arguments, userHomeEnvironment(m_home.path()), input);
    }

    CommandRun link(const StorageSite &site, const QStringList &operation) const
    {
        // Builds remote --site-file <json> link and then the operation's arguments, such as x.jpg
        // --expires 30m.
        return tesmor(QStringList{QStringLiteral("remote"), QStringLiteral("--site-file"), siteFile(site),
                                  QStringLiteral("link")} + operation);
    }

    // Puts `bytes` at `remote` on the site through the command line.
    void put(const StorageSite &site, const QString &remote, const QByteArray &bytes) const
    {
        // A single fixed upload path in the home, truncated and refilled on every call.
        const QString local = m_home.filePath(QStringLiteral("upload"));
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size());
        file.close();
        // The upload goes through the binary's own put with the same site file, just as a user
        // would do it.
        const CommandRun put = tesmor({QStringLiteral("remote"), QStringLiteral("--site-file"), siteFile(site),
                                       QStringLiteral("put"), local, remote});
        QVERIFY2(put.exitCode == 0, put.err);
    }

    HttpResponse fetch(const QByteArray &link) const
    {
        HttpRequest request;
        // trimmed drops the newline the command prints after the link; the request carries no
        // credentials, only trust in the test CA.
        request.url = link.trimmed();
        return HttpSession({m_caFile}).send(request);
    }

    static StorageSite fileServer(StorageKind kind, const QString &publicURL)
    {
        StorageSite site = StorageSite::blank(kind);
        site.name = QStringLiteral("Web server");
        site.host = QStringLiteral("127.0.0.1");
        site.initialPath = QStringLiteral("/srv/www");
        site.publicURL = publicURL;
        return site;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The CA, both object-store endpoints and the session bus must all be set; then any vault
        // key item is cleared here, and again in cleanupTestCase.
        TESMOR_REQUIRE_PEER("TESMOR_TEST_CA", caFile);
        TESMOR_REQUIRE_PEER("TESMOR_S3_ENDPOINT", s3Endpoint);
        TESMOR_REQUIRE_PEER("TESMOR_AZURE_ENDPOINT", azureEndpoint);
        TESMOR_REQUIRE_PEER("DBUS_SESSION_BUS_ADDRESS", bus);
        m_caFile = caFile;
        clearVaultKeyItem();
    }

    // Runs before each test, so an expiry written by one data row never reaches the next test.
    void init() { writeSettings(QString()); }

    void cleanupTestCase() { clearVaultKeyItem(); }

    // A stranger with the printed link gets the very bytes, from either object store.
    void signedLinksOfEachStore()
    {
        // A braced UUID is 38 characters, so repeating it 1000 times gives 38 000 bytes unique to
        // this run.
        const QByteArray bytes = QUuid::createUuid().toByteArray().repeated(1000);
        // The random folder keeps runs apart, and the space in the file name must come out encoded
        // in the link.
        const QString remote = QStringLiteral("cli-links/%1/shot 1.jpg").arg(QUuid::createUuid().toString(QUuid::Id128));
        for (const StorageSite &site : {peerSite(StorageKind::s3), peerSite(StorageKind::azure)}) {
            put(site, remote, bytes);
            const CommandRun printed = link(site, {remote});
            QVERIFY2(printed.exitCode == 0, printed.err);
            // The output is exactly one line: the link and its newline.
            QVERIFY(printed.out.endsWith('\n') && printed.out.count('\n') == 1);
            const HttpResponse fetched = fetch(printed.out);
            // Fetched with none of the site's keys, so the signature in the link alone grants
            // access.
            QVERIFY2(fetched.status == 200, fetched.body);
            QVERIFY(fetched.body == bytes);
        }
    }

    // How long a link lasts: --expires, else the setting, else seven days.
    void expiry_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("expected"); // in the link, or on stderr
        // X-Amz-Expires counts seconds: 7 × 86 400 = 604 800, 12h = 43 200 and 30m = 1 800. The &
        // on each side stops a match inside a longer number.
        QTest::newRow("default") << "" << QStringList{} << 0 << QByteArray("&X-Amz-Expires=604800&");
        QTest::newRow("setting") << "12h" << QStringList{} << 0 << QByteArray("&X-Amz-Expires=43200&");
        QTest::newRow("option over setting") << "12h" << QStringList{"--expires", "30m"} << 0
                                             << QByteArray("&X-Amz-Expires=1800&");
        QTest::newRow("beyond S3's week") << "" << QStringList{"--expires", "8d"} << 1
                                          << QByteArray("tesmor: S3 links last at most 7 days: choose a shorter expiry\n");
        QTest::newRow("unknown unit") << "" << QStringList{"--expires", "2w"} << 1
                                      << QByteArray("tesmor: Link expiry \"2w\" is not a number of minutes, hours or days "
                                                    "such as 30m, 12h or 7d\n");
        QTest::newRow("unusable setting") << "soon" << QStringList{} << 1
                                          << QByteArray("tesmor: The setting tesmor.linkExpiry: Link expiry \"soon\" is not "
                                                        "a number of minutes, hours or days such as 30m, 12h or 7d\n");
        // A missing value is a usage error with exit code 2; only the start of its stderr is
        // checked.
        QTest::newRow("option without value") << "" << QStringList{"--expires"} << 2 << QByteArray("Usage:");
    }

    void expiry()
    {
        QFETCH(QString, setting);
        QFETCH(QStringList, options);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, expected);
        writeSettings(setting);
        // x.jpg is never uploaded here; only the printed link or the error is checked.
        const CommandRun run = link(peerSite(StorageKind::s3), QStringList{QStringLiteral("x.jpg")} + options);
        QCOMPARE(run.exitCode, exitCode);
        // The exit code chooses the check: 0 searches stdout, 1 compares stderr whole, and 2
        // compares only its start.
        if (exitCode == 0)
            QVERIFY2(run.out.contains(expected), run.out);
        else if (exitCode == 1)
            QCOMPARE(run.err, expected);
        else
            QVERIFY2(run.err.startsWith(expected), run.err);
    }

    // FTP and SFTP sites have links only through a public URL; nothing is asked of the server.
    void fileServers_data()
    {
        QTest::addColumn<StorageKind>("kind");
        QTest::addColumn<QString>("publicURL");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("output"); // stdout, or stderr when failed
        // The part of the path below /srv/www is percent-encoded and appended to the public URL,
        // so a b#1.jpg becomes a%20b%231.jpg and ü becomes its UTF-8 bytes %C3%BC.
        QTest::newRow("ftp") << StorageKind::ftp << "https://cdn.example.com/s/" << "/srv/www/caps/a b#1.jpg" << 0
                             << QByteArray("https://cdn.example.com/s/caps/a%20b%231.jpg\n");
        QTest::newRow("sftp") << StorageKind::sftp << "https://cdn.example.com/s/" << "/srv/www/ü.png" << 0
                              << QByteArray("https://cdn.example.com/s/%C3%BC.png\n");
        QTest::newRow("ftp without public URL") << StorageKind::ftp << "" << "/srv/www/x.jpg" << 1
                                                << QByteArray("tesmor: Set a public URL for the site Web server\n");
        QTest::newRow("sftp without public URL") << StorageKind::sftp << "" << "/srv/www/x.jpg" << 1
                                                 << QByteArray("tesmor: Set a public URL for the site Web server\n");
        // /etc/passwd does not lie below /srv/www, so there is nothing to append to the public
        // URL.
        QTest::newRow("outside the initial path") << StorageKind::sftp << "https://cdn.example.com/s/" << "/etc/passwd" << 1
                                                  << QByteArray("tesmor: /etc/passwd is not a file below the site's starting "
                                                                "folder (/srv/www), so it has no public link\n");
    }

    void fileServers()
    {
        QFETCH(StorageKind, kind);
        QFETCH(QString, publicURL);
        QFETCH(QString, path);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, output);
        const CommandRun run = link(fileServer(kind, publicURL), {path});
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(exitCode == 0 ? run.out : run.err, output);
    }

    // A public URL given to `sites add` is sealed with the site, listed, and used by its name.
    void savedSiteKeepsItsPublicUrl()
    {
        // The password is given on standard input to a first history list, which must succeed
        // before any sites command runs against the sealed store.
        const CommandRun unlocked = runCommand(QStringLiteral(TESMOR_BINARY), {QStringLiteral("history"), QStringLiteral("list")},
                                               userHomeEnvironment(m_home.path()), "right-password\n", true);
        QVERIFY2(unlocked.exitCode == 0, unlocked.out + unlocked.err);
        const QByteArray json = R"({"kind": "s3", "name": "Published", "bucket": "b", "username": "k", "secret": "s",
                                    "publicURL": "https://cdn.example.com/pub/"})";
        // The site's JSON, including its publicURL, goes to sites add on standard input.
        const CommandRun added = tesmor({QStringLiteral("sites"), QStringLiteral("add")}, json);
        QVERIFY2(added.exitCode == 0, added.err);

        const CommandRun listed = tesmor({QStringLiteral("sites"), QStringLiteral("list"), QStringLiteral("--json")});
        const QJsonArray sites = QJsonDocument::fromJson(listed.out).array();
        // Only this test adds a site to the store, so the list holds just this one.
        QCOMPARE(sites.size(), 1);
        QCOMPARE(sites[0][QStringLiteral("publicURL")].toString(), QStringLiteral("https://cdn.example.com/pub/"));

        // The site is chosen by its name instead of a site file. The path's leading slash joins
        // the URL with a single slash, and the space is encoded, giving …/pub/2026/shot%201.jpg.
        const CommandRun printed = tesmor({QStringLiteral("remote"), QStringLiteral("Published"), QStringLiteral("link"),
                                           QStringLiteral("/2026/shot 1.jpg")});
        QVERIFY2(printed.exitCode == 0, printed.err);
        QCOMPARE(printed.out, QByteArray("https://cdn.example.com/pub/2026/shot%201.jpg\n"));
    }
};

QTEST_GUILESS_MAIN(TestLinkCli)
#include "tst_linkcli.moc"

/*
 * Data-driven tests of the storage model's free functions and of StorageSite's JSON forms; each
 * _data slot feeds its namesake through QFETCH and QTEST. fromJson reads sites as the site file
 * stores them and must throw StorageError on any missing or mistyped member. fromPartialJson reads
 * sites as a person writes them: it fills gaps from the blank site of the kind and throws with
 * messages the tests match in part. Whatever toJson writes must read back equal through both
 * readers.
 */
#include "storage/StorageError.h"
#include "storage/StorageModel.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace tesmor;

namespace {

// An FTP site with a non-ASCII name, port 0 and no secret; rows change one of its members at a
// time.
StorageSite sampleSite()
{
    StorageSite site = StorageSite::blank(StorageKind::ftp);
    site.name = QStringLiteral("Büro");
    site.host = QStringLiteral("ftp.example.org");
    site.port = 0;
    site.username = QStringLiteral("anna");
    site.secret = QString();
    site.initialPath = QStringLiteral("/pub");
    return site;
}

} // namespace

class TestStorageModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Where a site connects: the port field, unless the host names a port itself.
    void connectionTargets_data()
    {
        QTest::addColumn<StorageKind>("kind");
        QTest::addColumn<QString>("host");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<QString>("authority"); // what an object store's requests go to
        QTest::addColumn<QString>("target");    // what `sites list` shows
        // A port inside the host wins over the port field. The authority drops a port of 443 or 0,
        // but the target always shows a port: 443 for an object store with none set, 21 for FTP
        // with port 0. For example, s3.amazonaws.com with 443 gives the authority s3.amazonaws.com
        // and the target s3.amazonaws.com:443. An IPv6 port goes after the closing bracket.
        QTest::newRow("port apart") << StorageKind::s3 << QStringLiteral("s3.localhost") << qint64(56985)
                                    << QStringLiteral("s3.localhost:56985") << QStringLiteral("s3.localhost:56985");
        QTest::newRow("port in the host") << StorageKind::azure << QStringLiteral("blob.localhost:34391") << qint64(443)
                                          << QStringLiteral("blob.localhost:34391") << QStringLiteral("blob.localhost:34391");
        QTest::newRow("host's port wins") << StorageKind::wasabi << QStringLiteral("s3.localhost:34391") << qint64(9000)
                                          << QStringLiteral("s3.localhost:34391") << QStringLiteral("s3.localhost:34391");
        QTest::newRow("HTTPS port") << StorageKind::s3 << QStringLiteral("s3.amazonaws.com") << qint64(443)
                                    << QStringLiteral("s3.amazonaws.com") << QStringLiteral("s3.amazonaws.com:443");
        QTest::newRow("no port") << StorageKind::azure << QStringLiteral("blob.core.windows.net") << qint64(0)
                                 << QStringLiteral("blob.core.windows.net") << QStringLiteral("blob.core.windows.net:443");
        QTest::newRow("IPv6 with port") << StorageKind::s3 << QStringLiteral("[::1]:9000") << qint64(1)
                                        << QStringLiteral("[::1]:9000") << QStringLiteral("[::1]:9000");
        QTest::newRow("IPv6 without") << StorageKind::s3 << QStringLiteral("[::1]") << qint64(9000)
                                      << QStringLiteral("[::1]:9000") << QStringLiteral("[::1]:9000");
        QTest::newRow("FTP default") << StorageKind::ftp << QStringLiteral("ftp.example.org") << qint64(0) << QString()
                                     << QStringLiteral("ftp.example.org:21");
        QTest::newRow("SFTP") << StorageKind::sftp << QStringLiteral("build-01") << qint64(2222) << QString()
                              << QStringLiteral("build-01:2222");
    }
    void connectionTargets()
    {
        QFETCH(StorageKind, kind);
        QFETCH(QString, host);
        QFETCH(qint64, port);
        QFETCH(QString, authority);
        StorageSite site = StorageSite::blank(kind);
        site.host = host;
        site.port = port;
        // Only object-store rows carry an authority; an empty one skips that check.
        if (!authority.isEmpty())
            QCOMPARE(objectStoreAuthority(host, port), authority);
        QTEST(connectionTarget(site), "target");
    }

    void blankSites_data()
    {
        QTest::addColumn<StorageKind>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("host");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<QString>("region");
        QTest::newRow("wasabi") << StorageKind::wasabi << QStringLiteral("Wasabi") << QStringLiteral("s3.ca-central-1.wasabisys.com") << qint64(443)
                                << QStringLiteral("ca-central-1");
        // Each kind has a fixed default host, port and region; FTP and SFTP start with no host and
        // no region.
        QTest::newRow("s3") << StorageKind::s3 << QStringLiteral("Amazon S3") << QStringLiteral("s3.amazonaws.com") << qint64(443) << QStringLiteral("us-east-1");
        QTest::newRow("azure") << StorageKind::azure << QStringLiteral("Azure Blob") << QStringLiteral("blob.core.windows.net") << qint64(443) << QStringLiteral("");
        QTest::newRow("ftp") << StorageKind::ftp << QStringLiteral("FTP") << QStringLiteral("") << qint64(21) << QStringLiteral("");
        QTest::newRow("sftp") << StorageKind::sftp << QStringLiteral("SFTP / SSH") << QStringLiteral("") << qint64(22) << QStringLiteral("");
    }

    void blankSites()
    {
        QFETCH(StorageKind, kind);
        const StorageSite site = StorageSite::blank(kind);
        QCOMPARE(site.kind, kind);
        QTEST(site.name, "name");
        QTEST(site.host, "host");
        QTEST(site.port, "port");
        QTEST(site.region, "region");
        QVERIFY(site.username.isEmpty() && site.secret.isEmpty() && site.bucket.isEmpty() && site.initialPath.isEmpty());
        // Only a blank FTP site starts with explicit TLS.
        QCOMPARE(site.tls, kind == StorageKind::ftp ? TlsMode::explicitTls : TlsMode::none);
        QVERIFY(!site.id.isNull());
        // Each blank site gets a new, non-null id.
        QVERIFY(StorageSite::blank(kind).id != site.id);
    }

    void kindsRoundTripByRawValue()
    {
        for (StorageKind kind : StorageKinds::all)
            QCOMPARE(StorageKinds::fromRawValue(StorageKinds::rawValue(kind)), kind);
        // The upper-case spelling is not a raw value, so lookup is case-sensitive.
        QCOMPARE(StorageKinds::fromRawValue(QStringLiteral("FTP")), std::nullopt);
    }

    void siteJsonRoundTrip()
    {
        const StorageSite site = sampleSite();
        const QJsonObject json = site.toJson();
        QCOMPARE(json.size(), 11); // the ten of every site, and an FTP site's "tls"
        // Ids are written without braces and in upper case.
        QCOMPARE(json.value(QStringLiteral("id")).toString(), site.id.toString(QUuid::WithoutBraces).toUpper());
        // The port is written as a JSON number, not as text.
        QVERIFY(json.value(QStringLiteral("port")).isDouble());
        QCOMPARE(StorageSite::fromJson(json), site);

        // Ids are read in either case; members beyond the ten are ignored.
        QJsonObject lowerCase = json;
        lowerCase.insert(QStringLiteral("id"), site.id.toString(QUuid::WithoutBraces).toLower());
        lowerCase.insert(QStringLiteral("comment"), QStringLiteral("ignored"));
        QCOMPARE(StorageSite::fromJson(lowerCase), site);

        // A public URL is one more member, written only when set: sites without one keep the
        // form that older files hold.
        StorageSite published = site;
        published.publicURL = QStringLiteral("https://cdn.example.com/shots/");
        const QJsonObject publishedJson = published.toJson();
        // The sample's eleven members plus publicURL.
        QCOMPARE(publishedJson.size(), 12);
        QCOMPARE(publishedJson.value(QStringLiteral("publicURL")).toString(), published.publicURL);
        QCOMPARE(StorageSite::fromJson(publishedJson), published);

        // So is an SFTP key file, kept as written ("~" is expanded only when it is used).
        StorageSite keyed = site;
        // The path has a tilde and a space, and both are stored unchanged.
        keyed.keyFile = QStringLiteral("~/.ssh/work key");
        const QJsonObject keyedJson = keyed.toJson();
        QCOMPARE(keyedJson.size(), 12);
        QCOMPARE(keyedJson.value(QStringLiteral("keyFile")).toString(), keyed.keyFile);
        QCOMPARE(StorageSite::fromJson(keyedJson), keyed);
    }

    // Each row breaks one member of a valid stored site. fromJson must throw rather than fill a
    // default: a missing initialPath, a text or fractional port, a port too large for 64 bits, a
    // null secret, or an optional member of the wrong type.
    void unreadableSites_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QJsonValue>("value"); // undefined: member removed
        QTest::newRow("no initialPath") << QStringLiteral("initialPath") << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("unknown kind") << QStringLiteral("kind") << QJsonValue(QStringLiteral("dropbox"));
        QTest::newRow("port as text") << QStringLiteral("port") << QJsonValue(QStringLiteral("21"));
        QTest::newRow("fractional port") << QStringLiteral("port") << QJsonValue(21.5);
        QTest::newRow("port beyond 64 bits") << QStringLiteral("port") << QJsonValue(1e30);
        QTest::newRow("secret null") << QStringLiteral("secret") << QJsonValue(QJsonValue::Null);
        QTest::newRow("malformed id") << QStringLiteral("id") << QJsonValue(QStringLiteral("not-a-uuid"));
        // toString without arguments gives the braced form, which the stored form refuses.
        QTest::newRow("id in braces") << QStringLiteral("id") << QJsonValue(QUuid::createUuid().toString());
        QTest::newRow("publicURL not a string") << QStringLiteral("publicURL") << QJsonValue(1);
        QTest::newRow("keyFile not a string") << QStringLiteral("keyFile") << QJsonValue(true);
    }

    void unreadableSites()
    {
        QFETCH(QString, member);
        QFETCH(QJsonValue, value);
        QJsonObject json = sampleSite().toJson();
        // An undefined value means the member is dropped instead of set.
        if (value.isUndefined())
            json.remove(member);
        else
            json.insert(member, value);
        QVERIFY_THROWS_EXCEPTION(StorageError, StorageSite::fromJson(json));
    }

    // A site as a person writes it for `tesmor sites add`: the kind, and what differs from a blank site.
    void sitesAsWritten_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error"); // empty: accepted
        QTest::addColumn<QString>("host");
        QTest::addColumn<qint64>("port");
        // Accepted rows fill gaps from the kind's blank site. A missing port, or port 0, becomes
        // the kind's default (22 for SFTP). An object store's host follows its region, so s3 with
        // eu-west-1 gives s3.eu-west-1.amazonaws.com.
        QTest::newRow("ftp with a host") << QByteArray(R"({"kind":"ftp","host":"ftp.example.com"})") << QString()
                                         << QStringLiteral("ftp.example.com") << qint64(21);
        QTest::newRow("sftp on its own port") << QByteArray(R"({"kind":"sftp","host":"h","port":2222})") << QString()
                                              << QStringLiteral("h") << qint64(2222);
        QTest::newRow("port 0 is the kind's") << QByteArray(R"({"kind":"sftp","host":"h","port":0})") << QString()
                                              << QStringLiteral("h") << qint64(22);
        QTest::newRow("s3 blank") << QByteArray(R"({"kind":"s3","bucket":"b"})") << QString() << QStringLiteral("s3.amazonaws.com")
                                  << qint64(443);
        QTest::newRow("s3 region picks its endpoint") << QByteArray(R"({"kind":"s3","region":"eu-west-1"})") << QString()
                                                      << QStringLiteral("s3.eu-west-1.amazonaws.com") << qint64(443);
        QTest::newRow("wasabi region picks its endpoint") << QByteArray(R"({"kind":"wasabi","region":"eu-central-1"})") << QString()
                                                          << QStringLiteral("s3.eu-central-1.wasabisys.com") << qint64(443);
        QTest::newRow("azure blank") << QByteArray(R"({"kind":"azure","username":"acct"})") << QString()
                                     << QStringLiteral("blob.core.windows.net") << qint64(443);
        // Rejected rows match only part of the message, such as the quoted member name or the
        // allowed range.
        QTest::newRow("no kind") << QByteArray(R"({"host":"h"})") << QStringLiteral("\"kind\"") << QString() << qint64(0);
        QTest::newRow("unknown kind") << QByteArray(R"({"kind":"dropbox"})") << QStringLiteral("one of: wasabi, s3, azure, ftp, sftp")
                                      << QString() << qint64(0);
        // Both 65536 and -1 fall outside the range, which the message writes with an ellipsis
        // character.
        QTest::newRow("port too large") << QByteArray(R"({"kind":"ftp","host":"h","port":65536})") << QStringLiteral("1\u202665535")
                                        << QString() << qint64(0);
        QTest::newRow("negative port") << QByteArray(R"({"kind":"ftp","host":"h","port":-1})") << QStringLiteral("1\u202665535")
                                       << QString() << qint64(0);
        QTest::newRow("port as text") << QByteArray(R"({"kind":"ftp","host":"h","port":"21"})") << QStringLiteral("not an integer")
                                      << QString() << qint64(0);
        QTest::newRow("ftp without host") << QByteArray(R"({"kind":"ftp"})") << QStringLiteral("needs a host") << QString() << qint64(0);
        // A host made only of spaces counts as no host.
        QTest::newRow("sftp with a blank host") << QByteArray(R"({"kind":"sftp","host":"  "})") << QStringLiteral("needs a host")
                                                << QString() << qint64(0);
        QTest::newRow("name of the wrong type") << QByteArray(R"({"kind":"s3","name":7})") << QStringLiteral("\"name\"")
                                                << QString() << qint64(0);
        QTest::newRow("malformed id") << QByteArray(R"({"kind":"s3","id":"x"})") << QStringLiteral("not a UUID") << QString()
                                      << qint64(0);
        // Spaces around an http or https public URL don't cause a rejection.
        QTest::newRow("public URL") << QByteArray("{\"kind\":\"ftp\",\"host\":\"h\",\"publicURL\":\" https://cdn.example.com/s/ \"}")
                                    << QString() << QStringLiteral("h") << qint64(21);
        // A URL is refused for another scheme, a fragment or a space inside it.
        QTest::newRow("public URL of another scheme") << QByteArray("{\"kind\":\"ftp\",\"host\":\"h\",\"publicURL\":\"ftp://h/www/\"}")
                                                      << QStringLiteral("\"publicURL\" is not an http:// or https:// address")
                                                      << QString() << qint64(0);
        QTest::newRow("public URL with a fragment") << QByteArray("{\"kind\":\"s3\",\"publicURL\":\"https://cdn.example.com/#top\"}")
                                                    << QStringLiteral("\"publicURL\" is not an http:// or https:// address")
                                                    << QString() << qint64(0);
        QTest::newRow("public URL with a space") << QByteArray("{\"kind\":\"s3\",\"publicURL\":\"https://cdn.example.com/a b/\"}")
                                                 << QStringLiteral("\"publicURL\" is not an http:// or https:// address")
                                                 << QString() << qint64(0);
    }

    void sitesAsWritten()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        QFETCH(QString, host);
        QFETCH(qint64, port);
        const QJsonObject object = QJsonDocument::fromJson(json).object();
        if (!error.isEmpty()) {
            try {
                StorageSite::fromPartialJson(object);
                // Reached only if fromPartialJson threw nothing.
                QFAIL("accepted");
            } catch (const StorageError &thrown) {
                // On a mismatch the full message is printed.
                QVERIFY2(QString::fromUtf8(thrown.what()).contains(error), thrown.what());
            }
            return;
        }
        const StorageSite site = StorageSite::fromPartialJson(object);
        QVERIFY(!site.id.isNull());
        QCOMPARE(site.host, host);
        QCOMPARE(site.port, port);
        // A written site without a name takes the kind's title.
        QCOMPARE(site.name, StorageKinds::title(site.kind));
    }

    // How an FTP site is encrypted: new sites (blank, or written by a person) use explicit TLS;
    // stored sites from before the member existed stay in the clear, as they were.
    void ftpEncryption_data()
    {
        QTest::addColumn<bool>("stored"); // read as the site file holds it; else as a person writes it
        QTest::addColumn<QJsonValue>("tls"); // undefined: member absent
        QTest::addColumn<qint64>("port");     // the port member; 0 in a written site: the default
        QTest::addColumn<QString>("error");   // empty: accepted
        QTest::addColumn<int>("mode");
        QTest::addColumn<qint64>("portRead");
        // Stored rows keep what the file says, so no tls member means none. Written rows default
        // to explicit, and with implicit TLS a port of 0 becomes 990 instead of 21, while a port
        // that is set is kept (2990 stays 2990).
        QTest::newRow("stored without tls") << true << QJsonValue(QJsonValue::Undefined) << qint64(21) << QString()
                                            << int(TlsMode::none) << qint64(21);
        QTest::newRow("stored implicit") << true << QJsonValue(QStringLiteral("implicit")) << qint64(990) << QString()
                                         << int(TlsMode::implicitTls) << qint64(990);
        // Both readers take only the lower-case mode names; a tls member that isn't text is
        // refused with its name in the message.
        QTest::newRow("stored unknown mode") << true << QJsonValue(QStringLiteral("ssl")) << qint64(21)
                                             << QStringLiteral("one of: explicit, implicit, none") << 0 << qint64(0);
        QTest::newRow("stored mode not text") << true << QJsonValue(true) << qint64(21) << QStringLiteral("\"tls\"") << 0 << qint64(0);
        QTest::newRow("written without tls") << false << QJsonValue(QJsonValue::Undefined) << qint64(0) << QString()
                                             << int(TlsMode::explicitTls) << qint64(21);
        QTest::newRow("written implicit") << false << QJsonValue(QStringLiteral("implicit")) << qint64(0) << QString()
                                          << int(TlsMode::implicitTls) << qint64(990);
        QTest::newRow("written implicit, own port") << false << QJsonValue(QStringLiteral("implicit")) << qint64(2990) << QString()
                                                    << int(TlsMode::implicitTls) << qint64(2990);
        QTest::newRow("written none") << false << QJsonValue(QStringLiteral("none")) << qint64(0) << QString()
                                      << int(TlsMode::none) << qint64(21);
        QTest::newRow("written in capitals") << false << QJsonValue(QStringLiteral("Explicit")) << qint64(0)
                                             << QStringLiteral("one of: explicit, implicit, none") << 0 << qint64(0);
    }
    void ftpEncryption()
    {
        QFETCH(bool, stored);
        QFETCH(QJsonValue, tls);
        QFETCH(qint64, port);
        QFETCH(QString, error);
        QFETCH(int, mode);
        QJsonObject json = sampleSite().toJson();
        // The sample's own tls member is removed so that each row decides whether one is present.
        json.remove(QStringLiteral("tls"));
        json.insert(QStringLiteral("port"), port);
        if (!tls.isUndefined())
            json.insert(QStringLiteral("tls"), tls);
        try {
            // Any StorageError jumps to the catch, which passes only if the row expected an error
            // and the message contains it.
            const StorageSite site = stored ? StorageSite::fromJson(json) : StorageSite::fromPartialJson(json);
            // A row that expects an error fails here if the read succeeded.
            QVERIFY2(error.isEmpty(), "accepted");
            QCOMPARE(int(site.tls), mode);
            QTEST(site.port, "portRead");
            // Written back, it reads the same either way.
            QCOMPARE(StorageSite::fromJson(site.toJson()), site);
            QCOMPARE(StorageSite::fromPartialJson(site.toJson()), site);
        } catch (const StorageError &thrown) {
            QVERIFY2(!error.isEmpty() && QString::fromUtf8(thrown.what()).contains(error), thrown.what());
        }
    }

    void siteAsWrittenKeepsItsIdAndMembers()
    {
        StorageSite sample = sampleSite();
        sample.port = 990;
        // A complete site read through fromPartialJson keeps its id, its port 990 and, below, its
        // public URL instead of taking defaults.
        QCOMPARE(StorageSite::fromPartialJson(sample.toJson()), sample);
        sample.publicURL = QStringLiteral("http://127.0.0.1:8080/pub/");
        QCOMPARE(StorageSite::fromPartialJson(sample.toJson()), sample);
    }

    void itemIdentity()
    {
        RemoteItem folder{QStringLiteral("docs"), QStringLiteral("docs"), true, 0, std::nullopt};
        RemoteItem file = folder;
        file.isDir = false;
        // A folder's id ends in a slash, so a folder and a file with the same path have different
        // ids.
        QCOMPARE(folder.id(), QStringLiteral("docs/"));
        QCOMPARE(file.id(), QStringLiteral("docs"));
        QVERIFY(folder != file);
    }

    void errorShowsItsMessage()
    {
        // what() returns the message as UTF-8.
        QCOMPARE(QString::fromUtf8(StorageError(QStringLiteral("Not connected")).what()), QStringLiteral("Not connected"));
    }

    void normalizedPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        // Backslashes become slashes, runs of slashes collapse and one trailing slash is dropped,
        // but a path of only slashes becomes the root and an empty path stays empty. For example,
        // docs\2024//x/ becomes docs/2024/x.
        QTest::newRow("empty") << QStringLiteral("") << QStringLiteral("");
        QTest::newRow("root") << QStringLiteral("/") << QStringLiteral("/");
        QTest::newRow("backslashes and runs") << QStringLiteral("docs\\2024//x/") << QStringLiteral("docs/2024/x");
        QTest::newRow("only slashes") << QStringLiteral("\\//\\") << QStringLiteral("/");
        QTest::newRow("one final slash dropped") << QStringLiteral("/a/b/") << QStringLiteral("/a/b");
    }

    void normalizedPaths()
    {
        QFETCH(QString, path);
        QTEST(normalizeRemotePath(path), "expected");
    }
};

QTEST_GUILESS_MAIN(TestStorageModel)
#include "tst_storagemodel.moc"

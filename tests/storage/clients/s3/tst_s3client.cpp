// The S3 client against s3rver behind a proxy that verifies Signature V4 (tests/peers/s3.sh).
#include "net/HttpSession.h"
#include "storage/StorageError.h"
#include "storage/StorageFactory.h"
#include "storage/clients/s3/AwsV4.h"
#include "storage/clients/s3/S3Client.h"
#include "storage/clients/ObjectStoreTesting.h"
#include "storage/clients/s3/S3TestPeer.h"
#include "support/Peers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUuid>

using namespace tesmor;

using namespace ObjectStoreTesting;

class S3ClientTest : public QObject {
    Q_OBJECT

    S3TestPeer m_peer;
    QString m_folder; // a fresh folder per test run, so runs never see each other's keys
    QTemporaryDir m_local;

    std::unique_ptr<S3Client> client(const QString &bucket, ObjectStoreOptions options = {},
                                     const QString &secret = QString()) const
    {
        return m_peer.client(bucket, std::move(options), secret);
    }
    std::unique_ptr<S3Client> bucketClient() const { return client(m_peer.bucket); }
    QString local(const QString &name) const { return m_local.filePath(name); }

private Q_SLOTS:
    void initTestCase()
    {
        TESMOR_REQUIRE_PEER("TESMOR_S3_ENDPOINT", endpoint);
        TESMOR_REQUIRE_PEER("TESMOR_TEST_CA", caFile);
        m_peer = S3TestPeer::fromEnvironment(endpoint, caFile);
        m_folder = QStringLiteral("run-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QVERIFY(m_local.isValid());
    }

    // Wasabi and Amazon sites both get the S3 client; the kind only picks defaults.
    void madeByFactory()
    {
        for (StorageKind kind : {StorageKind::wasabi, StorageKind::s3}) {
            StorageSite site = StorageSite::blank(kind);
            site.host = m_peer.endpoint;
            site.region = QStringLiteral("us-east-1");
            site.username = m_peer.accessKey;
            site.secret = m_peer.secretKey;
            site.bucket = m_peer.bucket;
            const auto made = StorageFactory({QString(), m_peer.caFile, {}, {}, {}}).client(site);
            QVERIFY(dynamic_cast<S3Client *>(made.get()));
            made->connect();
        }
    }

    // The port field counts when the host names none; a port in the host wins over it.
    void portOfTheSite_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<qint64>("port");
        const QString name = m_peer.endpoint.section(QLatin1Char(':'), 0, 0);
        const qint64 port = m_peer.endpoint.section(QLatin1Char(':'), 1).toLongLong();
        QTest::newRow("host and port apart") << name << port;
        QTest::newRow("the host's own port") << m_peer.endpoint << qint64(9);
    }
    void portOfTheSite()
    {
        QFETCH(QString, host);
        QFETCH(qint64, port);
        StorageSite site = StorageSite::blank(StorageKind::s3);
        site.host = host;
        site.port = port;
        site.username = m_peer.accessKey;
        site.secret = m_peer.secretKey;
        site.bucket = m_peer.bucket;
        StorageFactory::Environment environment;
        environment.caFile = m_peer.caFile;
        const auto made = StorageFactory(environment).client(site);
        made->connect();
        made->list(QStringLiteral("/"));
    }

    // Names that need percent-encoding go through upload, listing, download and delete, each
    // encoded exactly once on the wire and in the signature (the proxy checks the signature).
    void roundTripOfAwkwardNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("space") << QStringLiteral("with space.txt");
        QTest::newRow("plus") << QStringLiteral("a+b.txt");
        QTest::newRow("percent") << QStringLiteral("50% off.txt");
        QTest::newRow("hash and question mark") << QStringLiteral("#1?.txt");
        QTest::newRow("non-ASCII") << QStringLiteral("café über 日本.txt");
        QTest::newRow("ampersand and equals") << QStringLiteral("a&b=c.txt");
        QTest::newRow("dot segment") << QStringLiteral("..");
    }
    // (A ".." object is stored and fetched by its path, but a listing leaves it out: as a name it
    // would address the parent folder.)
    void roundTripOfAwkwardNames()
    {
        QFETCH(QString, name);
        auto s3 = bucketClient();
        s3->connect();
        const QString folder = m_folder + QStringLiteral("/names/") + QString::fromLatin1(QTest::currentDataTag());
        const QString remote = folder + QLatin1Char('/') + name;
        const QByteArray content = "content of " + name.toUtf8();
        writeFile(local(QStringLiteral("up")), content);

        s3->upload(local(QStringLiteral("up")), remote);
        const QList<RemoteItem> listed = s3->list(folder);
        if (name == QLatin1String("..")) {
            QVERIFY(listed.isEmpty());
            QCOMPARE(s3->namesLeftOut(), 1);
            s3->download(remote, local(QStringLiteral("down")));
            QCOMPARE(readFile(local(QStringLiteral("down"))), content);
            s3->remove(remote, false);
            QCOMPARE((std::pair{s3->list(folder).size(), s3->namesLeftOut()}), (std::pair<qsizetype, qsizetype>{0, 0}));
            return;
        }
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed[0].name, name);
        QCOMPARE(listed[0].path, remote);
        QCOMPARE(listed[0].size, content.size());
        QVERIFY(listed[0].modified.has_value());

        s3->download(listed[0].path, local(QStringLiteral("down")));
        QCOMPARE(readFile(local(QStringLiteral("down"))), content);
        s3->remove(listed[0].path, false);
        QVERIFY(s3->list(folder).isEmpty());
    }

    void folders()
    {
        auto s3 = bucketClient();
        const QString base = m_folder + QStringLiteral("/folders");
        s3->mkdir(base + QStringLiteral("/Empty"));
        writeFile(local(QStringLiteral("f")), "x");
        s3->upload(local(QStringLiteral("f")), base + QStringLiteral("/full/inner.txt"));
        s3->upload(local(QStringLiteral("f")), base + QStringLiteral("/b.txt"));
        s3->upload(local(QStringLiteral("f")), base + QStringLiteral("/A.txt"));

        // Folders first, then names ignoring case; the new folder's marker is not a file.
        QCOMPARE(names(s3->list(base)), (QStringList{QStringLiteral("Empty/"), QStringLiteral("full/"),
                                                     QStringLiteral("A.txt"), QStringLiteral("b.txt")}));
        QVERIFY(s3->list(base + QStringLiteral("/Empty")).isEmpty());
        // A path written with doubled and back slashes lists the same folder.
        QCOMPARE(names(s3->list(base + QStringLiteral("//full\\"))), QStringList{QStringLiteral("inner.txt")});

        QCOMPARE(storageErrorOf([&] { s3->remove(base + QStringLiteral("/full"), true); }),
                 QStringLiteral("Folder is not empty"));
        QCOMPARE(names(s3->list(base + QStringLiteral("/full"))), QStringList{QStringLiteral("inner.txt")});

        s3->remove(base + QStringLiteral("/Empty"), true);
        QCOMPARE(names(s3->list(base)), (QStringList{QStringLiteral("full/"), QStringLiteral("A.txt"),
                                                     QStringLiteral("b.txt")}));
        s3->remove(base + QStringLiteral("/gone.txt"), false); // already gone: still a success
    }

    // More keys than one page: every page is read, and an emptiness check looks past a first
    // page that holds only the folder's own marker.
    void listingOfManyPages()
    {
        ObjectStoreOptions options;
        options.pageSize = 2;
        auto s3 = client(m_peer.bucket, options);
        const QString base = m_folder + QStringLiteral("/pages");
        writeFile(local(QStringLiteral("p")), "p");
        QStringList expected;
        for (int i = 0; i < 3; ++i) {
            s3->mkdir(base + QStringLiteral("/dir%1").arg(i));
            expected.append(QStringLiteral("dir%1/").arg(i));
        }
        for (int i = 0; i < 6; ++i) {
            s3->upload(local(QStringLiteral("p")), base + QStringLiteral("/file%1").arg(i));
            expected.append(QStringLiteral("file%1").arg(i));
        }
        QCOMPARE(names(s3->list(base)), expected);

        s3->mkdir(base + QStringLiteral("/marked"));
        s3->upload(local(QStringLiteral("p")), base + QStringLiteral("/marked/z-late.txt"));
        QCOMPARE(storageErrorOf([&] { s3->remove(base + QStringLiteral("/marked"), true); }),
                 QStringLiteral("Folder is not empty"));
    }

    void rootMode()
    {
        auto s3 = client(QString());
        s3->connect();
        const QList<RemoteItem> buckets = s3->list(QStringLiteral("/"));
        QVERIFY(names(buckets).contains(m_peer.bucket + QLatin1Char('/')));

        const QString base = m_peer.bucket + QLatin1Char('/') + m_folder + QStringLiteral("/root");
        writeFile(local(QStringLiteral("r")), "root mode");
        s3->upload(local(QStringLiteral("r")), QLatin1Char('/') + base + QStringLiteral("/r.txt"));
        s3->mkdir(base + QStringLiteral("/sub"));
        const QList<RemoteItem> items = s3->list(base);
        QCOMPARE(items.size(), 2);
        QCOMPARE(items[0].path, base + QStringLiteral("/sub"));
        QCOMPARE(items[1].path, base + QStringLiteral("/r.txt"));
        s3->download(items[1].path, local(QStringLiteral("r-down")));
        QCOMPARE(readFile(local(QStringLiteral("r-down"))), QByteArray("root mode"));

        // At the top level a new folder is a new bucket, and deleting an empty one removes it.
        const QString bucket = QStringLiteral("tesmor-") + QString::number(QRandomGenerator::global()->generate());
        s3->mkdir(bucket);
        QVERIFY(names(s3->list(QStringLiteral("/"))).contains(bucket + QLatin1Char('/')));
        s3->remove(bucket, true);
        QVERIFY(!names(s3->list(QStringLiteral("/"))).contains(bucket + QLatin1Char('/')));
    }

    // Bigger than the transfer buffers, so both directions stream; the signed hash of the body
    // must match what arrives (the proxy checks it).
    void streamedTransfer()
    {
        auto s3 = bucketClient();
        const QByteArray data = randomBytes(9 * 1024 * 1024 + 13);
        writeFile(local(QStringLiteral("big")), data);
        const QString remote = m_folder + QStringLiteral("/big.bin");
        s3->upload(local(QStringLiteral("big")), remote);
        s3->download(remote, local(QStringLiteral("big-down")));
        QCOMPARE(sha256(readFile(local(QStringLiteral("big-down")))),
                 sha256(data));
    }

    // Above the threshold a file goes up in parts, each signed with its own payload hash (the
    // proxy checks them), and arrives whole.
    void uploadInParts()
    {
        ObjectStoreOptions options;
        options.partThreshold = 16 * 1024 * 1024;
        auto s3 = client(m_peer.bucket, options);
        QList<qint64> reported;
        roundTripWithProgress(*s3, m_local.path(), m_folder + QStringLiteral("/parted.bin"), 200'000'000, &reported);
        QVERIFY2(reported.size() > 20, "reported once per part");
        QVERIFY(std::is_sorted(reported.cbegin(), reported.cend()));
        QCOMPARE(reported.last(), qint64(200'000'000));
    }

    // A part the service refuses, or a cancel, abort the whole upload: no object, and no
    // unfinished upload keeps its parts stored.
    void failedPartedUploadLeavesNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("error");
        QTest::newRow("a part refused") << QStringLiteral("refuse-part-3.bin") << false << QString();
        QTest::newRow("cancelled") << QStringLiteral("cancelled.bin") << true << QStringLiteral("Cancelled");
    }

    void failedPartedUploadLeavesNothing()
    {
        QFETCH(QString, name);
        QFETCH(bool, cancel);
        QFETCH(QString, error);
        ObjectStoreOptions options;
        options.partThreshold = 16 * 1024 * 1024;
        auto s3 = client(m_peer.bucket, options);
        writeFile(local(name), randomBytes(80 * 1024 * 1024));
        const QString folder = m_folder + QStringLiteral("/failed-") + QString::number(cancel);
        RecordingControl recording;
        recording.cancelOnceMoving = cancel;
        const QString message = storageErrorOf([&] { s3->upload(local(name), folder + QLatin1Char('/') + name, recording.control); });
        QVERIFY2(message != QLatin1String("<no StorageError>"), qPrintable(message));
        if (!error.isEmpty())
            QCOMPARE(message, error);
        QVERIFY(names(s3->list(folder)).filter(name).isEmpty());
        const QString pending = m_peer.unfinishedUploads(folder);
        QVERIFY2(pending.startsWith(QLatin1String("HTTP 200\n")) && !pending.contains(QLatin1String("<Upload>")),
                 qPrintable(pending));
    }

    void failures()
    {
        // The service's own words for a refused signature and an unknown key.
        auto wrongSecret = client(m_peer.bucket, {}, QStringLiteral("not the secret"));
        QVERIFY(storageErrorOf([&] { wrongSecret->connect(); }).startsWith(QStringLiteral("The request signature we calculated")));
        StorageSite unknownKey = StorageSite::blank(StorageKind::s3);
        unknownKey.host = m_peer.endpoint;
        unknownKey.username = QStringLiteral("NOBODY");
        unknownKey.secret = m_peer.secretKey;
        S3Client stranger(unknownKey, {HttpSession::Options{m_peer.caFile}});
        QCOMPARE(storageErrorOf([&] { stranger.list(QStringLiteral("x")); }),
                 QStringLiteral("The AWS Access Key Id you provided does not exist in our records."));

        // A clock far off is refused by the service, with its message.
        ObjectStoreOptions skewed;
        skewed.clock = [] { return QDateTime::currentDateTimeUtc().addSecs(-3 * 3600); };
        auto late = client(m_peer.bucket, skewed);
        QCOMPARE(storageErrorOf([&] { late->list(QString()); }),
                 QStringLiteral("The difference between the request time and the current time is too large."));

        // A failed download leaves the file that was there, and no stray temporary file.
        auto s3 = bucketClient();
        writeFile(local(QStringLiteral("keep")), "keep me");
        QCOMPARE(storageErrorOf([&] { s3->download(m_folder + QStringLiteral("/missing.txt"), local(QStringLiteral("keep"))); }),
                 QStringLiteral("The specified key does not exist."));
        QCOMPARE(readFile(local(QStringLiteral("keep"))), QByteArray("keep me"));
        QCOMPARE(QDir(m_local.path()).entryList({QStringLiteral("keep*")}, QDir::Files), QStringList{QStringLiteral("keep")});

        // A local file that cannot be read fails with the file's error, before anything is sent.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, s3->upload(local(QStringLiteral("absent")), m_folder + QStringLiteral("/a")));
    }

    // Certificates are always verified: without the test CA the peer's certificate is refused.
    void certificateVerified()
    {
        StorageSite site = StorageSite::blank(StorageKind::s3);
        site.host = m_peer.endpoint;
        site.username = m_peer.accessKey;
        site.secret = m_peer.secretKey;
        S3Client untrusting(site);
        try {
            untrusting.connect();
            QFAIL("connected without trusting the test CA");
        } catch (const HttpError &error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(QStringLiteral("certificate")), error.what());
        }
    }
};

QTEST_GUILESS_MAIN(S3ClientTest)
#include "tst_s3client.moc"

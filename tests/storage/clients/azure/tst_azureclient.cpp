// The Azure client against Azurite, which enforces Shared Key (tests/peers/azurite.sh).
#include "storage/StorageError.h"
#include "storage/StorageFactory.h"
#include "storage/clients/azure/AzureClient.h"
#include "storage/clients/ObjectStoreTesting.h"
#include "support/Peers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace tesmor;

namespace {

// The service version given to each client that client() builds; madeByFactory leaves the version
// to the factory instead.
const QString kVersion = QStringLiteral("2020-10-02");

} // namespace

using namespace ObjectStoreTesting;

// Every slot talks to the peer whose settings initTestCase reads. Blobs go under m_folder, which
// is unique per run, so blobs from earlier runs in the same container do not show up in listings.
class AzureClientTest : public QObject {
    Q_OBJECT

    QString m_endpoint;
    QString m_account;
    QString m_key;
    QString m_container;
    QString m_caFile;
    QString m_folder; // a fresh folder per run
    // Local files that are uploaded or received by downloads; names such as "f" and "up" are
    // reused across slots, and each write overwrites the previous file.
    QTemporaryDir m_local;

    // An empty container gives root mode, where the first path segment names a container (see
    // listContainers and rootMode). Only a null key falls back to the peer's key; an empty but
    // non-null key would be sent as it is.
    std::unique_ptr<AzureClient> client(const QString &container, ObjectStoreOptions options = {},
                                        const QString &key = QString()) const
    {
        StorageSite site = StorageSite::blank(StorageKind::azure);
        site.host = m_endpoint;
        site.username = m_account;
        site.secret = key.isNull() ? m_key : key;
        site.bucket = container;
        // The CA file is set on the copy of the options, so it reaches every client whatever
        // options the caller passed.
        options.http.caFile = m_caFile;
        return std::make_unique<AzureClient>(site, kVersion, std::move(options));
    }
    QString local(const QString &name) const { return m_local.filePath(name); }

private Q_SLOTS:
    // The endpoint and CA file go through TESMOR_REQUIRE_PEER, while the account, key and
    // container are read directly from the peer's variables. The UUID folder keeps this run apart
    // from any other.
    void initTestCase()
    {
        TESMOR_REQUIRE_PEER("TESMOR_AZURE_ENDPOINT", endpoint);
        TESMOR_REQUIRE_PEER("TESMOR_TEST_CA", caFile);
        m_endpoint = endpoint;
        m_caFile = caFile;
        m_account = qEnvironmentVariable("TESMOR_AZURE_ACCOUNT");
        m_key = qEnvironmentVariable("TESMOR_AZURE_KEY");
        m_container = qEnvironmentVariable("TESMOR_AZURE_CONTAINER");
        m_folder = QStringLiteral("run-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QVERIFY(m_local.isValid());
    }

    // In root mode, listing "/" lists the containers as folders. The peer created both m_container
    // and tesmor-other.
    void listContainers()
    {
        auto azure = client(QString());
        azure->connect();
        const QList<RemoteItem> containers = azure->list(QStringLiteral("/"));
        QVERIFY(names(containers).contains(m_container + QLatin1Char('/')));
        QVERIFY(names(containers).contains(QStringLiteral("tesmor-other/")));
        // A container's path is its bare name, with no leading slash.
        QCOMPARE(containers.value(0).path, containers.value(0).name);
    }

    // The factory's client speaks a service version the emulator accepts.
    void madeByFactory()
    {
        StorageSite site = StorageSite::blank(StorageKind::azure);
        site.host = m_endpoint;
        site.username = m_account;
        site.secret = m_key;
        site.bucket = m_container;
        // The CA file is the only value given to the factory's environment. The client that comes
        // back must be an AzureClient, and connect() must succeed with the version the factory
        // chose.
        const auto made = StorageFactory({QString(), m_caFile, {}, {}, {}}).client(site);
        QVERIFY(dynamic_cast<AzureClient *>(made.get()));
        made->connect();
    }

    // The port field counts when the host names none; a port in the host wins over it.
    void portOfTheSite_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<qint64>("port");
        // Splits the endpoint at its first colon; for example, "localhost:10000" gives host
        // "localhost" and port 10000.
        QTest::newRow("host and port apart") << m_endpoint.section(QLatin1Char(':'), 0, 0)
                                             << m_endpoint.section(QLatin1Char(':'), 1).toLongLong();
        // Port 9 is deliberately wrong, so connecting works only if the port in the host string
        // wins.
        QTest::newRow("the host's own port") << m_endpoint << qint64(9);
    }
    // Passes only if connect and list both succeed, that is, if the client reached the peer's real
    // port in both rows.
    void portOfTheSite()
    {
        QFETCH(QString, host);
        QFETCH(qint64, port);
        StorageSite site = StorageSite::blank(StorageKind::azure);
        site.host = host;
        site.port = port;
        site.username = m_account;
        site.secret = m_key;
        site.bucket = m_container;
        StorageFactory::Environment environment;
        environment.caFile = m_caFile;
        const auto made = StorageFactory(environment).client(site);
        made->connect();
        made->list(QStringLiteral("/"));
    }

    // Blob names needing percent-encoding are signed with the path the request carries.
    void roundTripOfAwkwardNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("space") << QStringLiteral("with space.txt");
        QTest::newRow("plus") << QStringLiteral("a+b.txt");
        QTest::newRow("percent") << QStringLiteral("50% off.txt");
        QTest::newRow("hash and question mark") << QStringLiteral("#1?.txt");
        QTest::newRow("non-ASCII") << QStringLiteral("café über 日本.txt");
        QTest::newRow("photo gets no detected type") << QStringLiteral("photo.jpg");
    }
    void roundTripOfAwkwardNames()
    {
        QFETCH(QString, name);
        auto azure = client(m_container);
        // Each data row gets its own folder named by its data tag, so the single-item check below
        // never sees blobs from other rows.
        const QString folder = m_folder + QStringLiteral("/names/") + QString::fromLatin1(QTest::currentDataTag());
        const QString remote = folder + QLatin1Char('/') + name;
        // The content differs for each name, so a download from the wrong blob would not match.
        const QByteArray content = "content of " + name.toUtf8();
        writeFile(local(QStringLiteral("up")), content);

        azure->upload(local(QStringLiteral("up")), remote);
        const QList<RemoteItem> listed = azure->list(folder);
        QCOMPARE(listed.size(), 1);
        QVERIFY(listed[0].modified); // Last-Modified, checked against the clock in tst_transfers
        // The whole item is compared: the decoded bare name, the full remote path, not a folder,
        // and the byte count. modified is copied from the item itself, because its value is
        // checked elsewhere.
        QCOMPARE(listed[0], (RemoteItem{name, remote, false, content.size(), listed[0].modified}));
        azure->download(listed[0].path, local(QStringLiteral("down")));
        QCOMPARE(readFile(local(QStringLiteral("down"))), content);
        azure->remove(listed[0].path, false);
        // The row's folder held only this blob, so after the removal it must list empty.
        QVERIFY(azure->list(folder).isEmpty());
    }

    void foldersAndPrefixes()
    {
        auto azure = client(m_container);
        const QString base = m_folder + QStringLiteral("/folders");
        azure->mkdir(base + QStringLiteral("/Made"));
        writeFile(local(QStringLiteral("f")), "x");
        writeFile(local(QStringLiteral("empty")), QByteArray());
        azure->upload(local(QStringLiteral("f")), base + QStringLiteral("/full/inner.txt"));
        azure->upload(local(QStringLiteral("f")), base + QStringLiteral("/b.txt"));
        // Uploading an empty file checks that a zero-length body is accepted and stored.
        azure->upload(local(QStringLiteral("empty")), base + QStringLiteral("/A.txt")); // Content-Length 0

        // The placeholder of mkdir shows as its folder, never as a file.
        const QList<RemoteItem> items = azure->list(base);
        // Folders come before files, and each group is sorted ignoring case: "full/" comes before
        // "Made/", although a byte order would put "M" before "f".
        QCOMPARE(names(items), (QStringList{QStringLiteral("full/"), QStringLiteral("Made/"), QStringLiteral("A.txt"),
                                            QStringLiteral("b.txt")}));
        // A folder's path keeps its trailing slash in container mode; compare rootMode, where the
        // subfolder's path has none.
        QCOMPARE(items[0].path, base + QStringLiteral("/full/"));
        // items[2] is A.txt, so size 0 shows the empty upload was stored with no bytes.
        QCOMPARE(items[2].size, 0);
        // mkdir's placeholder is not listed inside its own folder.
        QVERIFY(azure->list(base + QStringLiteral("/Made")).isEmpty());

        // Removing a folder that still holds inner.txt must fail, and the check after it shows
        // inner.txt survived.
        QCOMPARE(storageErrorOf([&] { azure->remove(base + QStringLiteral("/full"), true); }),
                 QStringLiteral("Folder is not empty"));
        QCOMPARE(names(azure->list(base + QStringLiteral("/full"))), QStringList{QStringLiteral("inner.txt")});

        // An empty folder made by mkdir goes away with its placeholder.
        azure->remove(items[1].path, true);
        QCOMPARE(names(azure->list(base)), (QStringList{QStringLiteral("full/"), QStringLiteral("A.txt"),
                                                        QStringLiteral("b.txt")}));
        // Removing a blob that does not exist must not throw.
        azure->remove(base + QStringLiteral("/gone.txt"), false); // already gone: still a success
    }

    void rootMode()
    {
        auto azure = client(QString());
        // In root mode, every path starts with the container's name.
        const QString base = m_container + QLatin1Char('/') + m_folder + QStringLiteral("/root");
        writeFile(local(QStringLiteral("r")), "root mode");
        azure->upload(local(QStringLiteral("r")), base + QStringLiteral("/r.txt"));
        // A leading slash is accepted, so the same folder is reached with or without it.
        azure->mkdir(QLatin1Char('/') + base + QStringLiteral("/sub"));
        const QList<RemoteItem> items = azure->list(base);
        QCOMPARE(items.size(), 2);
        // In root mode, the folder comes first and its path has no trailing slash.
        QCOMPARE(items[0].path, base + QStringLiteral("/sub"));
        QCOMPARE(items[1].path, base + QStringLiteral("/r.txt"));
        azure->download(items[1].path, local(QStringLiteral("r-down")));
        QCOMPARE(readFile(local(QStringLiteral("r-down"))), QByteArray("root mode"));
        // A bare container name cannot be made by mkdir; the next check confirms no container
        // appeared.
        QCOMPARE(storageErrorOf([&] { azure->mkdir(QStringLiteral("new-container")); }),
                 QStringLiteral("Azure folders are virtual — upload a file into the name you want"));
        QVERIFY(!names(azure->list(QString())).contains(QStringLiteral("new-container/")));
    }

    // A folder of more than one page is listed whole.
    void listingOfManyPages()
    {
        ObjectStoreOptions options;
        // With 2 entries per page, the 9 expected entries need at least five pages. Comparing the
        // whole list catches any entry that is lost or repeated at a page boundary.
        options.pageSize = 2;
        auto azure = client(m_container, options);
        const QString base = m_folder + QStringLiteral("/pages");
        writeFile(local(QStringLiteral("p")), "p");
        QStringList expected;
        for (int i = 0; i < 3; ++i) {
            azure->mkdir(base + QStringLiteral("/dir%1").arg(i));
            expected.append(QStringLiteral("dir%1/").arg(i));
        }
        for (int i = 0; i < 6; ++i) {
            azure->upload(local(QStringLiteral("p")), base + QStringLiteral("/file%1").arg(i));
            expected.append(QStringLiteral("file%1").arg(i));
        }
        QCOMPARE(names(azure->list(base)), expected);
    }

    void streamedTransfer()
    {
        auto azure = client(m_container);
        // 13 bytes past 9 MiB, so the size is not a round number; it runs with the default
        // options.
        const QByteArray data = randomBytes(9 * 1024 * 1024 + 13);
        writeFile(local(QStringLiteral("big")), data);
        const QString remote = m_folder + QStringLiteral("/big.bin");
        azure->upload(local(QStringLiteral("big")), remote);
        azure->download(remote, local(QStringLiteral("big-down")));
        QCOMPARE(sha256(readFile(local(QStringLiteral("big-down")))),
                 sha256(data));
    }

    // Above the threshold a file goes up as blocks and one block list, and arrives whole.
    void uploadInBlocks()
    {
        ObjectStoreOptions options;
        // 16 MiB is well below the 200 million bytes uploaded below, so the file goes up in
        // blocks.
        options.partThreshold = 16 * 1024 * 1024;
        auto azure = client(m_container, options);
        QList<qint64> reported;
        roundTripWithProgress(*azure, m_local.path(), m_folder + QStringLiteral("/blocks.bin"), 200'000'000, &reported);
        QVERIFY2(reported.size() > 20, "reported once per block");
        // The last report must equal the file's full length.
        QCOMPARE(reported.last(), qint64(200'000'000));
    }

    // A cancelled upload in blocks commits no blob.
    void cancelledBlocksCommitNothing()
    {
        ObjectStoreOptions options;
        options.partThreshold = 16 * 1024 * 1024;
        auto azure = client(m_container, options);
        // 80 MiB is above the 16 MiB threshold, so the upload uses blocks; the control cancels at
        // the first report with bytes done.
        writeFile(local(QStringLiteral("cancelled")), randomBytes(80 * 1024 * 1024));
        const QString folder = m_folder + QStringLiteral("/cancelled");
        RecordingControl recording;
        recording.cancelOnceMoving = true;
        QCOMPARE(storageErrorOf([&] { azure->upload(local(QStringLiteral("cancelled")), folder + QStringLiteral("/c.bin"), recording.control); }),
                 QStringLiteral("Cancelled"));
        // With the cancel after the first block, no c.bin may appear in the listing, because the
        // block list was never committed.
        QVERIFY(names(azure->list(folder)).filter(QStringLiteral("c.bin")).isEmpty());
    }

    void failures()
    {
        // A wrong key, and a key that is not Base64 at all, are refused by the service.
        const QString otherKey = QString::fromLatin1(QByteArray(64, 'k').toBase64());
        // 64 'k' bytes encoded as Base64 make a well-formed key that is not the account's key.
        const QString refusal = storageErrorOf([&] { client(m_container, {}, otherKey)->connect(); });
        QVERIFY2(refusal.startsWith(QStringLiteral("Server failed to authenticate the request.")), qPrintable(refusal));
        // A key that fails to decode as Base64 must still reach the service and be refused there,
        // with the same message.
        QVERIFY(storageErrorOf([&] { client(m_container, {}, QStringLiteral("not base64!"))->connect(); })
                    .startsWith(QStringLiteral("Server failed to authenticate the request.")));

        // A failed download leaves the file that was there, and no stray temporary file.
        auto azure = client(m_container);
        writeFile(local(QStringLiteral("keep")), "keep me");
        // Only the first line of the error message is compared.
        QCOMPARE(storageErrorOf([&] { azure->download(m_folder + QStringLiteral("/missing.txt"), local(QStringLiteral("keep"))); })
                     .section(QLatin1Char('\n'), 0, 0),
                 QStringLiteral("The specified blob does not exist."));
        QCOMPARE(readFile(local(QStringLiteral("keep"))), QByteArray("keep me"));
        // Only files whose names start with "keep" are looked at.
        QCOMPARE(QDir(m_local.path()).entryList({QStringLiteral("keep*")}, QDir::Files), QStringList{QStringLiteral("keep")});

        // A client whose container is missing gets the service's error when it lists its root.
        QCOMPARE(storageErrorOf([&] { client(QStringLiteral("no-such-container"))->list(QString()); })
                     .section(QLatin1Char('\n'), 0, 0),
                 QStringLiteral("The specified container does not exist."));
    }
};

// No GUI application object is needed.
QTEST_GUILESS_MAIN(AzureClientTest)
#include "tst_azureclient.moc"

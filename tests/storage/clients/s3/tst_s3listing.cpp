// The S3 client's rules that need no server: reading a listing page, content types, endpoints,
// and URLs that cannot be formed.
#include "storage/StorageError.h"
#include "storage/clients/s3/S3Client.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tesmor;

namespace {

// Reads the shared listing fixture from the TESMOR_TEST_DATA folder. qFatal stops the whole run
// when the file is missing, since every listing test depends on it.
QString page()
{
    QFile file(QStringLiteral(TESMOR_TEST_DATA "/s3/listing_page.xml"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("listing_page.xml is missing");
    return QString::fromUtf8(file.readAll());
}

// Starts from the kind's blank site, so every field not set here keeps that kind's default; an
// omitted bucket stays empty.
StorageSite site(StorageKind kind, const QString &host, const QString &region, const QString &bucket = {})
{
    StorageSite site = StorageSite::blank(kind);
    site.host = host;
    site.region = region;
    site.bucket = bucket;
    return site;
}

} // namespace

class S3ListingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // With std::nullopt as the third argument, paths are the object keys as listed, while names
    // drop the "docs/" prefix.
    void listingPageInBucketMode()
    {
        const S3Client::ListingPage parsed = S3Client::parseListingPage(page(), QStringLiteral("docs/"), std::nullopt);
        // A page that says it is truncated hands back its continuation token for the next request.
        QCOMPARE(parsed.continuationToken, QStringLiteral("1/ab+cd=="));
        // Markers (the folder's own and any key ending in "/") and keyless entries never show.
        QCOMPARE(parsed.items.size(), 4);

        const RemoteItem folder = parsed.items[0];
        // The folder comes first and is named without the prefix or the trailing slash, yet its
        // path keeps the slash ("docs/sub/"). It carries size 0 and no date.
        QCOMPARE(folder, (RemoteItem{QStringLiteral("sub"), QStringLiteral("docs/sub/"), true, 0, std::nullopt}));

        const RemoteItem withMilliseconds = parsed.items[1];
        QCOMPARE(withMilliseconds.name, QStringLiteral("b.txt"));
        QCOMPARE(withMilliseconds.path, QStringLiteral("docs/b.txt"));
        QCOMPARE(withMilliseconds.size, 12);
        // Fractional seconds are kept: ".456" becomes 456 ms, in UTC.
        QCOMPARE(withMilliseconds.modified, QDateTime(QDate(2024, 3, 1), QTime(10, 20, 30, 456), Qt::UTC));

        const RemoteItem withoutMilliseconds = parsed.items[2];
        // The name comes back with a plain "&", as a user would read it.
        QCOMPARE(withoutMilliseconds.name, QStringLiteral("a & b.txt"));
        QCOMPARE(withoutMilliseconds.size, 7);
        QCOMPARE(withoutMilliseconds.modified, QDateTime(QDate(2024, 3, 1), QTime(10, 20, 30), Qt::UTC));

        // An entry whose size and date cannot be read is still listed, with size 0 and no date,
        // rather than dropped.
        const RemoteItem unreadable = parsed.items[3];
        QCOMPARE(unreadable.size, 0);
        QCOMPARE(unreadable.modified, std::nullopt);
    }

    void listingPageInRootMode()
    {
        // Given a bucket name, each path is prefixed with it and a folder's trailing slash is
        // dropped: "docs/sub/" becomes "photos/docs/sub".
        const S3Client::ListingPage parsed =
            S3Client::parseListingPage(page(), QStringLiteral("docs/"), QStringLiteral("photos"));
        QCOMPARE(parsed.items[0].path, QStringLiteral("photos/docs/sub"));
        QCOMPARE(parsed.items[1].path, QStringLiteral("photos/docs/b.txt"));
    }

    void lastPage()
    {
        // IsTruncated false wins over a NextContinuationToken that is present, so the caller stops
        // paging instead of asking again with "stale".
        const QString last = QStringLiteral("<ListBucketResult><IsTruncated>false</IsTruncated>"
                                            "<NextContinuationToken>stale</NextContinuationToken></ListBucketResult>");
        QVERIFY(S3Client::parseListingPage(last, QString(), std::nullopt).continuationToken.isEmpty());
    }

    // Only the last extension counts, and its case is ignored. A dot at the start of the name or
    // in a folder name is no extension. Anything unmatched falls back to application/octet-stream,
    // so "archive.tar.gz" gets it too.
    void contentType_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("type");
        QTest::newRow("upper-case extension") << QStringLiteral("/tmp/photo.JPG") << QStringLiteral("image/jpeg");
        QTest::newRow("jpeg") << QStringLiteral("a.jpeg") << QStringLiteral("image/jpeg");
        QTest::newRow("htm") << QStringLiteral("index.htm") << QStringLiteral("text/html");
        QTest::newRow("only the last extension") << QStringLiteral("archive.tar.gz")
                                                 << QStringLiteral("application/octet-stream");
        QTest::newRow("leading dot is no extension") << QStringLiteral("/home/u/.json")
                                                     << QStringLiteral("application/octet-stream");
        QTest::newRow("none") << QStringLiteral("README") << QStringLiteral("application/octet-stream");
        QTest::newRow("dot in the folder only") << QStringLiteral("/a.d/file") << QStringLiteral("application/octet-stream");
    }
    void contentType()
    {
        QFETCH(QString, file);
        QFETCH(QString, type);
        QCOMPARE(S3Client::contentType(file), type);
    }

    // The region is trimmed of white space, and an empty one falls back to the kind's default
    // (ca-central-1 or us-east-1). A non-blank host is used trimmed, port included. Otherwise the
    // endpoint is built from the kind and region, and us-east-1 on StorageKind::s3 gives the host
    // without a region.
    void endpoints_data()
    {
        QTest::addColumn<StorageSite>("site");
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("endpoint");
        QTest::newRow("blank Wasabi") << StorageSite::blank(StorageKind::wasabi) << QStringLiteral("ca-central-1")
                                      << QStringLiteral("s3.ca-central-1.wasabisys.com");
        QTest::newRow("blank Amazon") << StorageSite::blank(StorageKind::s3) << QStringLiteral("us-east-1")
                                      << QStringLiteral("s3.amazonaws.com");
        QTest::newRow("Amazon regional") << site(StorageKind::s3, QString(), QStringLiteral(" eu-west-1\n"))
                                         << QStringLiteral("eu-west-1") << QStringLiteral("s3.eu-west-1.amazonaws.com");
        QTest::newRow("Wasabi without region") << site(StorageKind::wasabi, QStringLiteral(" "), QString())
                                               << QStringLiteral("ca-central-1")
                                               << QStringLiteral("s3.ca-central-1.wasabisys.com");
        QTest::newRow("custom host with port") << site(StorageKind::s3, QStringLiteral(" minio.lan:9000\n"), QString())
                                               << QStringLiteral("us-east-1") << QStringLiteral("minio.lan:9000");
    }
    void endpoints()
    {
        QFETCH(StorageSite, site);
        QFETCH(QString, region);
        QFETCH(QString, endpoint);
        // Constructing the client and reading region() and endpointHost() needs no server.
        const S3Client client(site);
        QCOMPARE(client.region(), region);
        QCOMPARE(client.endpointHost(), endpoint);
    }

    // A host or bucket that would put text into the URL's path or query is refused before
    // anything is sent.
    void badUrls_data()
    {
        QTest::addColumn<StorageSite>("site");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("message");
        // Each bad site spoils one part: a host with "/" and "?", a port above 65535, or a bucket
        // with "/" and "@". The last site has no bucket at all.
        const StorageSite badHost = site(StorageKind::s3, QStringLiteral("evil.example/x?"), QString(), QStringLiteral("b"));
        const StorageSite badPort = site(StorageKind::s3, QStringLiteral("minio.lan:99999"), QString(), QStringLiteral("b"));
        const StorageSite badBucket = site(StorageKind::s3, QStringLiteral("minio.lan"), QString(), QStringLiteral("a/b@c"));
        const StorageSite root = site(StorageKind::s3, QStringLiteral("minio.lan"), QString());
        // The message names the URL being built, not the bad field: connect gives "Bad endpoint",
        // list gives "Bad list URL", and the object operations give "Bad object URL".
        QTest::newRow("connect, bad host") << badHost << QStringLiteral("connect") << QStringLiteral("Bad endpoint");
        QTest::newRow("list, bad host") << badHost << QStringLiteral("list") << QStringLiteral("Bad list URL");
        QTest::newRow("list, bad port") << badPort << QStringLiteral("list") << QStringLiteral("Bad list URL");
        QTest::newRow("download, bad bucket") << badBucket << QStringLiteral("download") << QStringLiteral("Bad object URL");
        QTest::newRow("mkdir, bad bucket") << badBucket << QStringLiteral("mkdir") << QStringLiteral("Bad object URL");
        // With no bucket on the site, the space in the path "my bucket/a.txt" is what spoils the
        // object URL.
        QTest::newRow("root mode, bucket with space")
            << root << QStringLiteral("remove") << QStringLiteral("Bad object URL");
    }
    void badUrls()
    {
        QFETCH(StorageSite, site);
        QFETCH(QString, operation);
        QFETCH(QString, message);
        S3Client client(site);
        // Gives download a real target folder, so the final check can see that nothing was written
        // there.
        QTemporaryDir dir;
        try {
            if (operation == QLatin1String("connect"))
                client.connect();
            else if (operation == QLatin1String("list"))
                client.list(QStringLiteral("docs"));
            else if (operation == QLatin1String("download"))
                client.download(QStringLiteral("docs/a.txt"), dir.filePath(QStringLiteral("a.txt")));
            else if (operation == QLatin1String("mkdir"))
                client.mkdir(QStringLiteral("docs"));
            else
                client.remove(QStringLiteral("my bucket/a.txt"), false);
            // Reached only when the operation returned without throwing.
            QFAIL("no error");
        } catch (const StorageError &error) {
            QCOMPARE(error.message(), message);
        }
        // A refused download must not have created or left its target file.
        QVERIFY(QDir(dir.path()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(S3ListingTest)
#include "tst_s3listing.moc"

// Links to a site's files: public URLs, the expiry text, and which signed link each kind gives.
#include "storage/ShareLink.h"
#include "storage/StorageError.h"

#include <QRegularExpression>
#include <QTest>

using namespace tesmor;
using namespace std::chrono_literals;

namespace {

// Builds a site that differs only in kind, starting folder, bucket and public URL; the name
// "Pictures" is the one the expected error messages quote, and the key "KEY" shows up in signed
// links.
StorageSite siteOf(StorageKind kind, const QString &initialPath, const QString &bucket, const QString &publicURL)
{
    StorageSite site = StorageSite::blank(kind);
    site.name = QStringLiteral("Pictures");
    site.host = QStringLiteral("files.example.com");
    site.username = QStringLiteral("KEY");
    site.secret = QStringLiteral("c2VjcmV0");
    site.initialPath = initialPath;
    site.bucket = bucket;
    site.publicURL = publicURL;
    return site;
}

// The link, or "error: " and the message.
QString linkOrError(const StorageSite &site, const QString &path, std::chrono::seconds expiry, const QDateTime &now)
{
    // Catching StorageError lets each row compare an error as a string; any other exception still
    // fails the test.
    try {
        return shareLink(site, path, expiry, now);
    } catch (const StorageError &error) {
        return QStringLiteral("error: ") + error.message();
    }
}

// One fixed instant for every link, so the S3 date fields and the Azure expiry in the expected
// strings can be written out.
const QDateTime fixedNow(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);

} // namespace

class TestShareLink : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // File servers drop the site's starting folder from the remote path and append the
    // percent-encoded rest to the public URL; bucket kinds append the key.
    void publicLinks_data()
    {
        QTest::addColumn<StorageKind>("kind");
        QTest::addColumn<QString>("initialPath");
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<QString>("publicURL");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected"); // the link, or "error: " and a part of the message

        const QString cdn = QStringLiteral("https://cdn.example.com/s/");
        // Traced: removing "/home/u/pics" leaves "caps/a b.jpg", and the space becomes %20 after
        // the base.
        QTest::newRow("below the initial path, space") << StorageKind::sftp << "/home/u/pics" << "" << cdn
                                                       << "/home/u/pics/caps/a b.jpg" << cdn + "caps/a%20b.jpg";
        // A base without a final slash gets one before the path.
        QTest::newRow("base without a final slash") << StorageKind::ftp << "/www" << "" << "https://cdn.example.com/s"
                                                    << "/www/x.png" << cdn + "x.png";
        // Characters beyond ASCII are encoded as their UTF-8 bytes.
        QTest::newRow("letters beyond ASCII") << StorageKind::ftp << "/www" << "" << cdn << "/www/Grüße/日本.png"
                                              << cdn + "Gr%C3%BC%C3%9Fe/%E6%97%A5%E6%9C%AC.png";
        // Characters that mean something in a URL are encoded so they stay part of the file name.
        QTest::newRow("hash and question mark") << StorageKind::ftp << "/www" << "" << cdn << "/www/a#1?.jpg"
                                                << cdn + "a%231%3F.jpg";
        QTest::newRow("percent, plus, ampersand") << StorageKind::ftp << "/www" << "" << cdn << "/www/50%+&x=1.jpg"
                                                  << cdn + "50%25%2B%26x%3D1.jpg";
        // An empty starting folder on FTP counts as "/"; on SFTP, relative paths are taken as they
        // are.
        QTest::newRow("FTP without initial path starts at /") << StorageKind::ftp << "" << "" << cdn << "/pub/x.jpg"
                                                              << cdn + "pub/x.jpg";
        QTest::newRow("SFTP without initial path: relative paths") << StorageKind::sftp << "" << "" << cdn
                                                                   << "shots/x.jpg" << cdn + "shots/x.jpg";
        QTest::newRow("relative initial path") << StorageKind::sftp << "pics" << "" << cdn << "pics/caps/x.jpg"
                                               << cdn + "caps/x.jpg";
        // Dot segments and doubled slashes are resolved on both the starting folder and the path
        // before they are compared.
        QTest::newRow("dot segments and doubled slashes") << StorageKind::sftp << "/home/u/./pics/" << "" << cdn
                                                          << "/home/u/pics/./caps//x.jpg" << cdn + "caps/x.jpg";
        // With a bucket, the key's leading slash is dropped; without one, the first segment stays
        // in the public link.
        QTest::newRow("bucket: keys below it") << StorageKind::s3 << "" << "shots" << cdn << "/caps/x y.jpg"
                                               << cdn + "caps/x%20y.jpg";
        QTest::newRow("no bucket: the path names it") << StorageKind::wasabi << "" << "" << cdn << "shots/x.jpg"
                                                      << cdn + "shots/x.jpg";
        // For Azure, the starting folder plays no part.
        QTest::newRow("container") << StorageKind::azure << "/ignored" << "media" << cdn << "a.png" << cdn + "a.png";
        QTest::newRow("plain http with a port") << StorageKind::ftp << "/www" << "" << "http://127.0.0.1:8080/files/"
                                                << "/www/x.jpg" << "http://127.0.0.1:8080/files/x.jpg";

        // Error rows are compared by prefix, so only the first row spells out the tail with the
        // starting folder.
        const auto outside = [](const char *path) {
            return QStringLiteral("error: ") + QString::fromUtf8(path) + " is not a file below the site's starting folder";
        };
        QTest::newRow("outside the initial path") << StorageKind::sftp << "/home/u/pics" << "" << cdn
                                                  << "/home/u/other/x.jpg"
                                                  << outside("/home/u/other/x.jpg") + " (/home/u/pics), so it has no public link";
        // The containment check works on whole segments: "pictures" is not below "pics".
        QTest::newRow("a sibling whose name begins alike") << StorageKind::sftp << "/home/u/pics" << "" << cdn
                                                           << "/home/u/pictures/x.jpg" << outside("/home/u/pictures/x.jpg");
        // ".." is resolved before the check, yet the message quotes the path as given.
        QTest::newRow("climbing out with ..") << StorageKind::sftp << "/home/u/pics" << "" << cdn
                                              << "/home/u/pics/../secret.txt" << outside("/home/u/pics/../secret.txt");
        // The starting folder itself names no file, so it is refused.
        QTest::newRow("the starting folder itself") << StorageKind::ftp << "/www" << "" << cdn << "/www/"
                                                    << outside("/www/");
        // Without a starting folder, an absolute SFTP path cannot be checked, so it is refused.
        QTest::newRow("absolute path, login folder unknown") << StorageKind::sftp << "" << "" << cdn << "/etc/passwd"
                                                             << outside("/etc/passwd");
        QTest::newRow("the bucket itself") << StorageKind::s3 << "" << "shots" << cdn << "/" << outside("/");
        // Public URLs must be http or https, have a host, and carry no query.
        const QString badBase = QStringLiteral("error: The public URL of the site Pictures is not an http:// or https:// address");
        QTest::newRow("base of another scheme") << StorageKind::ftp << "/www" << "" << "ftp://cdn.example.com/s/" << "/www/x"
                                                << badBase;
        QTest::newRow("base with a query") << StorageKind::ftp << "/www" << "" << "https://cdn.example.com/?sig=1"
                                           << "/www/x" << badBase;
        QTest::newRow("base without a host") << StorageKind::ftp << "/www" << "" << "https:///s/" << "/www/x" << badBase;
    }

    void publicLinks()
    {
        QFETCH(StorageKind, kind);
        QFETCH(QString, initialPath);
        QFETCH(QString, bucket);
        QFETCH(QString, publicURL);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        // Every row uses a 7-day expiry, and none of the expected public links carries it.
        const QString link = linkOrError(siteOf(kind, initialPath, bucket, publicURL), path, 7 * 24h, fixedNow);
        if (expected.startsWith(QLatin1String("error: ")))
            QVERIFY2(link.startsWith(expected), qPrintable(link));
        else
            QCOMPARE(link, expected);
    }

    // FTP and SFTP sites without a public URL give no link at all.
    void fileServersNeedAPublicUrl()
    {
        for (const StorageKind kind : {StorageKind::ftp, StorageKind::sftp})
            QCOMPARE(linkOrError(siteOf(kind, QStringLiteral("/www"), QString(), QString()), QStringLiteral("/www/x.jpg"),
                                 1h, fixedNow),
                     QStringLiteral("error: Set a public URL for the site Pictures"));
    }

    // Signed links go to the endpoint the site's client uses, its port included.
    void signedLinks_data()
    {
        QTest::addColumn<StorageKind>("kind");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("unsignedPart"); // the link up to its signature's value

        // The presigned query up to the signature's value: the credential joins key, day, region,
        // s3 and aws4_request with encoded slashes. X-Amz-Expires is 3600 because signedLinks asks
        // for one hour, and an empty region is shown as us-east-1.
        const auto s3Query = [](const char *region) {
            return QStringLiteral("?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=KEY%2F20260102%2F") + region +
                   "%2Fs3%2Faws4_request&X-Amz-Date=20260102T030405Z&X-Amz-Expires=3600&X-Amz-SignedHeaders=host"
                   "&X-Amz-Signature=";
        };
        // The bucket becomes a subdomain of the host, and the port is kept.
        QTest::newRow("S3 endpoint with a port") << StorageKind::s3 << "minio.lan:9000" << "" << "shots" << "caps/a b.jpg"
                                                 << "https://shots.minio.lan:9000/caps/a%20b.jpg" + s3Query("us-east-1");
        // Without a bucket, the path's first segment becomes the bucket and leaves the key.
        QTest::newRow("S3 without bucket") << StorageKind::s3 << "s3.amazonaws.com" << "" << "" << "shots/ü.jpg"
                                           << "https://shots.s3.amazonaws.com/%C3%BC.jpg" + s3Query("us-east-1");
        // With no host, the Wasabi endpoint is built from the region.
        QTest::newRow("Wasabi regional endpoint") << StorageKind::wasabi << "" << "eu-central-1" << "b" << "/x.zip"
                                                  << "https://b.s3.eu-central-1.wasabisys.com/x.zip" + s3Query("eu-central-1");
        // se is the fixed instant plus one hour, with colons encoded; sr=b and sp=r ask for read
        // access to one blob.
        const QString sasQuery = QStringLiteral("?sv=2020-12-06&spr=https&se=2026-01-02T04%3A04%3A05Z&sr=b&sp=r&sig=");
        // The account name, taken from the key, prefixes the host, and the container starts the
        // path.
        QTest::newRow("Azure domain with a port") << StorageKind::azure << "blob.localhost:10000" << "" << "media"
                                                  << "a b/ü.png"
                                                  << "https://KEY.blob.localhost:10000/media/a%20b/%C3%BC.png" + sasQuery;
        // With no host, the default blob domain is used; with no container, the path's first
        // segment names it.
        QTest::newRow("Azure without container") << StorageKind::azure << "" << "" << "" << "media/x.png"
                                                 << "https://KEY.blob.core.windows.net/media/x.png" + sasQuery;
    }

    void signedLinks()
    {
        QFETCH(StorageKind, kind);
        QFETCH(QString, host);
        QFETCH(QString, region);
        QFETCH(QString, bucket);
        QFETCH(QString, path);
        QFETCH(QString, unsignedPart);
        // The site has no public URL, so each link here can only come from signing.
        StorageSite site = siteOf(kind, QString(), bucket, QString());
        site.host = host;
        site.region = region;
        const QString link = linkOrError(site, path, 1h, fixedNow);
        QVERIFY2(link.startsWith(unsignedPart), qPrintable(link));
        // The signature is whatever follows the fixed part.
        const QString signature = link.mid(unsignedPart.size());
        const QByteArray sasSignature = QByteArray::fromPercentEncoding(signature.toLatin1());
        // Both signatures are 32 bytes: Azure's as 44 base64 characters, percent-decoded first,
        // and S3's as 64 lowercase hex digits.
        QVERIFY2(kind == StorageKind::azure ? QByteArray::fromBase64(sasSignature).size() == 32 && sasSignature.size() == 44
                                            : QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(signature).hasMatch(),
                 qPrintable(signature));
    }

    void signedLinkLimits()
    {
        const StorageSite s3 = siteOf(StorageKind::s3, QString(), QStringLiteral("b"), QString());
        // 7 days is 604800 seconds, the most S3 accepts; one second more is refused.
        QVERIFY(linkOrError(s3, QStringLiteral("x"), 7 * 24h, fixedNow).contains(QLatin1String("&X-Amz-Expires=604800&")));
        QCOMPARE(linkOrError(s3, QStringLiteral("x"), 7 * 24h + 1s, fixedNow),
                 QStringLiteral("error: S3 links last at most 7 days: choose a shorter expiry"));
        // An empty path, or "/" for Azure, points at the bucket or container itself and is
        // refused.
        QCOMPARE(linkOrError(s3, QString(), 1h, fixedNow), QStringLiteral("error: Only a file has a link, not a bucket"));
        const StorageSite azure = siteOf(StorageKind::azure, QString(), QStringLiteral("media"), QString());
        // Azure accepts 30 days, and se is the fixed instant plus those 30 days.
        QVERIFY(linkOrError(azure, QStringLiteral("x"), 30 * 24h, fixedNow).contains(QLatin1String("&se=2026-02-01T03%3A04%3A05Z&")));
        QCOMPARE(linkOrError(azure, QStringLiteral("/"), 1h, fixedNow),
                 QStringLiteral("error: Only a file has a link, not a container"));
    }

    void linkExpiry_data()
    {
        QTest::addColumn<QString>("text");
        // Rows with 0 must be refused with the fixed message.
        QTest::addColumn<qint64>("seconds"); // 0: refused
        QTest::newRow("minutes") << "30m" << qint64(1800);
        QTest::newRow("hours") << "12h" << qint64(43200);
        QTest::newRow("days") << "7d" << qint64(604800);
        QTest::newRow("outer spaces") << " 1d " << qint64(86400);
        // 99999 days is 8,639,913,600 seconds, beyond 32 bits, hence qint64.
        QTest::newRow("largest") << "99999d" << qint64(99999) * 86400;
        // Refused are a missing number or unit, zero, a leading zero, a sign, fractions, other or
        // uppercase units, an inner space, six digits, and combined units.
        for (const char *refused : {"", "7", "d", "0m", "07d", "-1d", "1.5h", "7w", "7 d", "7D", "100000d", "1d2h", "7s"})
            QTest::newRow(qPrintable(QStringLiteral("refused \"%1\"").arg(QLatin1String(refused)))) << refused << qint64(0);
    }

    void linkExpiry()
    {
        QFETCH(QString, text);
        QFETCH(qint64, seconds);
        if (seconds > 0) {
            QCOMPARE(parseLinkExpiry(text).count(), seconds);
            return;
        }
        // A refused text must throw StorageError quoting the text exactly as it was given.
        try {
            parseLinkExpiry(text);
            QFAIL("accepted");
        } catch (const StorageError &error) {
            QCOMPARE(error.message(), QStringLiteral("Link expiry \"%1\" is not a number of minutes, hours or days such as "
                                                     "30m, 12h or 7d")
                                          .arg(text));
        }
    }
};

QTEST_GUILESS_MAIN(TestShareLink)
#include "tst_sharelink.moc"

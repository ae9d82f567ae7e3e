// Signed links followed by a stranger: S3 presigned links through the verifying proxy in front of
// s3rver, Azure read-only SAS links against Azurite. Each link is fetched with no credentials.
#include "net/HttpSession.h"
#include "storage/ShareLink.h"
#include "storage/StorageFactory.h"
#include "storage/clients/ObjectStoreTesting.h"
#include "support/Peers.h"

#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace tesmor;
using namespace ObjectStoreTesting;
using namespace std::chrono_literals;

// Uploads go through a StorageClient built for each peer site. The links are then fetched with a
// bare HttpSession that carries only the CA file, with no credentials.
class TestShareLinks : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // The CA file is passed both to the storage client and to every HttpSession.
    QString m_caFile;
    StorageSite m_s3;
    StorageSite m_azure;

    // Uploads `bytes` to `remote` on `site`.
    void put(const StorageSite &site, const QString &remote, const QByteArray &bytes)
    {
        // A random local name, so that source files for different uploads never overwrite each
        // other in m_dir.
        const QString local = m_dir.filePath(QUuid::createUuid().toString(QUuid::Id128));
        writeFile(local, bytes);
        StorageFactory({QString(), m_caFile, {}, {}, {}}).client(site)->upload(local, remote);
    }

    // A default request with no headers, so the link's own query parameters are all that
    // authorises it.
    HttpResponse fetch(const QString &link) const
    {
        HttpRequest request;
        request.url = link.toUtf8();
        return HttpSession({m_caFile}).send(request);
    }

    // Builds a key of the form "links-<12 hex digits>/name", so that every test works on objects
    // that no earlier run left behind.
    static QString unique(const QString &name)
    {
        return QStringLiteral("links-%1/%2").arg(QUuid::createUuid().toString(QUuid::Id128).left(12), name);
    }

private Q_SLOTS:
    void initTestCase()
    {
        TESMOR_REQUIRE_PEER("TESMOR_TEST_CA", caFile);
        TESMOR_REQUIRE_PEER("TESMOR_S3_ENDPOINT", s3Endpoint);
        TESMOR_REQUIRE_PEER("TESMOR_AZURE_ENDPOINT", azureEndpoint);
        m_caFile = caFile;
        m_s3 = peerSite(StorageKind::s3);
        m_azure = peerSite(StorageKind::azure);
    }

    void presignedLinkGivesTheBytesUntilItExpires()
    {
        const QByteArray bytes = randomBytes(100'000);
        // A space, '#', '+', '?' and non-ASCII letters check that the key is encoded the same way
        // in the signed link as at upload.
        const QString remote = unique(QStringLiteral("shot #1 grüße+?.jpg"));
        put(m_s3, remote, bytes);

        const QString link = shareLink(m_s3, remote, 1h);
        const HttpResponse fetched = fetch(link);
        QCOMPARE(fetched.status, 200);
        QVERIFY(fetched.body == bytes);

        // Signed two seconds ago for one second: the time has run out.
        const HttpResponse expired = fetch(shareLink(m_s3, remote, 1s, QDateTime::currentDateTimeUtc().addSecs(-2)));
        QCOMPARE(expired.status, 403);
        QVERIFY2(expired.body.contains("Request has expired"), expired.body);
    }

    // Whatever part of a link is changed, or a wrong key signed it, it opens nothing.
    void alteredPresignedLinksAreRefused_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QByteArray>("code");
        // Prepends a 0 to the signature value.
        QTest::newRow("signature") << "X-Amz-Signature=" << "X-Amz-Signature=0" << QString() << QByteArray("SignatureDoesNotMatch");
        QTest::newRow("longer validity") << "X-Amz-Expires=3600" << "X-Amz-Expires=7200" << QString()
                                         << QByteArray("SignatureDoesNotMatch");
        // The altered name points at a real object, uploaded below. The refusal therefore comes
        // from the signature, not from a missing object.
        QTest::newRow("another object") << "probe.txt" << "probe.txu" << QString() << QByteArray("SignatureDoesNotMatch");
        QTest::newRow("wrong secret") << QString() << QString() << "not the secret" << QByteArray("SignatureDoesNotMatch");
        // Changes the leading "20" of the date after an encoded slash in the link, so the scope
        // claims a different day.
        QTest::newRow("scope of another day") << "%2F20" << "%2F19" << QString() << QByteArray("AuthorizationQueryParametersError");
    }

    void alteredPresignedLinksAreRefused()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, secret);
        QFETCH(QByteArray, code);
        const QString remote = unique(QStringLiteral("probe.txt"));
        put(m_s3, remote, "probe");
        // Uploads the "probe.txu" sibling that the "another object" row redirects to.
        put(m_s3, remote.chopped(1) + QLatin1Char('u'), "other");
        StorageSite site = m_s3;
        if (!secret.isEmpty())
            site.secret = secret;
        QString link = shareLink(site, remote, 1h);
        if (!from.isEmpty()) {
            QVERIFY(link.contains(from));
            // Replaces only the first occurrence of `from`.
            link.replace(link.indexOf(from), from.size(), to);
        }
        const HttpResponse refused = fetch(link);
        // A scope error may be answered with 400 instead of 403, so both statuses are accepted and
        // the error code decides.
        QVERIFY2(refused.status == 403 || refused.status == 400, refused.body);
        QVERIFY2(refused.body.contains("<Code>" + code + "</Code>"), refused.body);
    }

    void sasLinkOpensItsOneBlobForReading()
    {
        const QByteArray bytes = randomBytes(100'000);
        const QString remote = unique(QStringLiteral("shot #1 grüße+?.jpg"));
        const QString other = remote + QStringLiteral(".other");
        put(m_azure, remote, bytes);
        put(m_azure, other, "another blob");

        const QString link = shareLink(m_azure, remote, 30min);
        const HttpResponse fetched = fetch(link);
        QCOMPARE(fetched.status, 200);
        QVERIFY(fetched.body == bytes);

        // The same signature on the other blob's address.
        const QString otherLink = shareLink(m_azure, other, 30min);
        // Joins the other blob's path with this link's query string, signature included.
        const QString borrowed = otherLink.left(otherLink.indexOf(QLatin1Char('?'))) + link.mid(link.indexOf(QLatin1Char('?')));
        QCOMPARE(fetch(borrowed).status, 403);
        // The other blob's own link still works, so the 403 above comes from the mismatched
        // signature alone.
        QCOMPARE(fetch(otherLink).body, QByteArray("another blob"));

        // Read only: the link does not let its holder write the blob.
        HttpRequest write;
        write.method = "PUT";
        write.url = link.toUtf8();
        write.headers = {{"x-ms-blob-type", "BlockBlob"}};
        write.body = HttpBody::bytes("replaced");
        // The headers make this a valid block-blob upload, so a 403 can come only from the link's
        // read-only permission.
        QCOMPARE(HttpSession({m_caFile}).send(write).status, 403);

        // Signed an hour ago for half an hour.
        QCOMPARE(fetch(shareLink(m_azure, remote, 30min, QDateTime::currentDateTimeUtc().addSecs(-3600))).status, 403);
        // The first link still returns the original bytes, which also shows that the refused PUT
        // left the blob unchanged.
        QVERIFY(fetch(link).body == bytes);
    }
};

QTEST_GUILESS_MAIN(TestShareLinks)
#include "tst_sharelinks.moc"

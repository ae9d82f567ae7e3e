#include "storage/clients/s3/AwsV4.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTest>
#include <QTimeZone>

using namespace tesmor;

namespace {

const AwsV4::Credentials exampleCredentials{QStringLiteral("us-east-1"), QStringLiteral("s3"),
                                            QStringLiteral("AKIAIOSFODNN7EXAMPLE"),
                                            QStringLiteral("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY")};
const QDateTime exampleTime(QDate(2013, 5, 24), QTime(0, 0), Qt::UTC);
const QByteArray emptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

QString signatureOf(const AwsV4::HeaderMap &headers)
{
    const QString authorization = headers.value(QStringLiteral("Authorization"));
    return authorization.mid(authorization.lastIndexOf(QLatin1Char('=')) + 1);
}

QByteArray canonicalRequestOf(const QByteArray &method, const QByteArray &url, const AwsV4::HeaderMap &extra = {})
{
    QByteArray signedHeaders;
    return AwsV4::canonicalRequest({method, url, extra, AwsV4::unsignedPayload}, AwsV4::amzDate(exampleTime),
                                   &signedHeaders);
}

} // namespace

class AwsV4Test : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The worked examples of the published S3 Signature V4 documentation.
    void publishedExamples_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<AwsV4::HeaderMap>("extra");
        QTest::addColumn<QByteArray>("payloadHash");
        QTest::addColumn<QString>("signature");
        QTest::addColumn<QString>("signedHeaders");

        QTest::newRow("GET object") << QByteArray("GET") << QByteArray("https://examplebucket.s3.amazonaws.com/test.txt")
                                    << AwsV4::HeaderMap{{QStringLiteral("Range"), QStringLiteral("bytes=0-9")}}
                                    << emptyHash
                                    << QStringLiteral("f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41")
                                    << QStringLiteral("host;range;x-amz-content-sha256;x-amz-date");
        QTest::newRow("PUT object") << QByteArray("PUT")
                                    << QByteArray("https://examplebucket.s3.amazonaws.com/test%24file.text")
                                    << AwsV4::HeaderMap{{QStringLiteral("Date"), QStringLiteral("Fri, 24 May 2013 00:00:00 GMT")},
                                                        {QStringLiteral("x-amz-storage-class"),
                                                         QStringLiteral("REDUCED_REDUNDANCY")}}
                                    << QByteArray("44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072")
                                    << QStringLiteral("98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd")
                                    << QStringLiteral("date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class");
        QTest::newRow("GET bucket lifecycle")
            << QByteArray("GET") << QByteArray("https://examplebucket.s3.amazonaws.com/?lifecycle") << AwsV4::HeaderMap{}
            << emptyHash << QStringLiteral("fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543")
            << QStringLiteral("host;x-amz-content-sha256;x-amz-date");
        QTest::newRow("GET bucket listing")
            << QByteArray("GET") << QByteArray("https://examplebucket.s3.amazonaws.com/?max-keys=2&prefix=J")
            << AwsV4::HeaderMap{} << emptyHash
            << QStringLiteral("34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7")
            << QStringLiteral("host;x-amz-content-sha256;x-amz-date");
    }
    void publishedExamples()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, url);
        QFETCH(AwsV4::HeaderMap, extra);
        QFETCH(QByteArray, payloadHash);
        QFETCH(QString, signature);
        QFETCH(QString, signedHeaders);

        const AwsV4::HeaderMap headers = AwsV4::headers({method, url, extra, payloadHash}, exampleCredentials, exampleTime);
        QCOMPARE(headers.value(QStringLiteral("Authorization")),
                 QStringLiteral("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
                                "SignedHeaders=%1, Signature=%2")
                     .arg(signedHeaders, signature));
        QCOMPARE(headers.value(QStringLiteral("x-amz-date")), QStringLiteral("20130524T000000Z"));
        QCOMPARE(headers.value(QStringLiteral("x-amz-content-sha256")), QString::fromLatin1(payloadHash));
        QCOMPARE(headers.value(QStringLiteral("Host")), QStringLiteral("examplebucket.s3.amazonaws.com"));
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            QCOMPARE(headers.value(it.key()), it.value());
    }

    void publishedIntermediateTexts()
    {
        QByteArray signedHeaders;
        const QByteArray canonical = AwsV4::canonicalRequest(
            {"GET", "https://examplebucket.s3.amazonaws.com/test.txt", {{QStringLiteral("Range"), QStringLiteral("bytes=0-9")}},
             emptyHash},
            QStringLiteral("20130524T000000Z"), &signedHeaders);
        QCOMPARE(canonical, QByteArray("GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
                                       "x-amz-content-sha256:" + emptyHash + "\nx-amz-date:20130524T000000Z\n\n"
                                       "host;range;x-amz-content-sha256;x-amz-date\n" + emptyHash));
        QCOMPARE(AwsV4::stringToSign(canonical, QStringLiteral("20130524T000000Z"), exampleCredentials),
                 QByteArray("AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n"
                            "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972"));
    }

    void canonicalURI_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("no path") << QByteArray("") << QByteArray("/");
        QTest::newRow("root") << QByteArray("/") << QByteArray("/");
        QTest::newRow("spaces") << QByteArray("/docs/key%20with%20spaces.txt") << QByteArray("/docs/key%20with%20spaces.txt");
        QTest::newRow("empty segments and trailing slash") << QByteArray("/a//b/") << QByteArray("/a//b/");
        QTest::newRow("non-ASCII") << QByteArray("/caf%C3%A9.txt") << QByteArray("/caf%C3%A9.txt");
        QTest::newRow("unreserved marks") << QByteArray("/~a-b.c_d") << QByteArray("/~a-b.c_d");
        QTest::newRow("plus encoded once") << QByteArray("/my%20folder/a%2Bb.txt") << QByteArray("/my%20folder/a%2Bb.txt");
        QTest::newRow("percent sign encoded once") << QByteArray("/50%25.txt") << QByteArray("/50%25.txt");
        QTest::newRow("lower-case escapes") << QByteArray("/a%2bb") << QByteArray("/a%2Bb");
        QTest::newRow("characters a URL may hold raw") << QByteArray("/a!b$c") << QByteArray("/a%21b%24c");
        QTest::newRow("malformed escape kept as text") << QByteArray("/100%zz") << QByteArray("/100%25zz");
    }
    void canonicalURI()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, expected);
        QCOMPARE(AwsV4::canonicalURI(path), expected);
        // The same through a whole request: the second line of the canonical request.
        QCOMPARE(canonicalRequestOf("GET", "https://b.s3.amazonaws.com" + path).split('\n').value(1), expected);
    }

    void canonicalQuery_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("none") << QByteArray("") << QByteArray("");
        QTest::newRow("listing") << QByteArray("list-type=2&delimiter=/&prefix=docs/")
                                 << QByteArray("delimiter=%2F&list-type=2&prefix=docs%2F");
        QTest::newRow("equal names keep their order") << QByteArray("b=2&a=1&a=0") << QByteArray("a=1&a=0&b=2");
        QTest::newRow("empty pieces and values") << QByteArray("a&&b=") << QByteArray("a=&b=");
        QTest::newRow("encoded plus") << QByteArray("prefix=x%2By") << QByteArray("prefix=x%2By");
        QTest::newRow("plus stays a plus") << QByteArray("prefix=x+y") << QByteArray("prefix=x%2By");
        QTest::newRow("only an equals sign") << QByteArray("=&a=1") << QByteArray("a=1");
        QTest::newRow("leading equals makes a name") << QByteArray("=abc") << QByteArray("abc=");
        QTest::newRow("value holding equals") << QByteArray("t=ab==") << QByteArray("t=ab%3D%3D");
        QTest::newRow("malformed escape unchanged") << QByteArray("p=%G1") << QByteArray("p=%25G1");
        QTest::newRow("non-ASCII names sort by code point") << QByteArray("%C3%A9=1&z=2&A=3")
                                                            << QByteArray("A=3&z=2&%C3%A9=1");
    }
    void canonicalQuery()
    {
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, expected);
        QCOMPARE(AwsV4::canonicalQuery(query), expected);
        const QByteArray url = "https://b.s3.amazonaws.com/" + (query.isEmpty() ? QByteArray() : "?" + query);
        const QList<QByteArray> lines = canonicalRequestOf("GET", url).split('\n');
        QCOMPARE(lines.value(2), expected);
        QCOMPARE(lines.size(), 9); // method, URI, query, 3 headers, blank, signed headers, payload
    }

    void extraHeaders()
    {
        const AwsV4::HeaderMap extra{{QStringLiteral("Content-Type"), QStringLiteral("text/plain")},
                                     {QStringLiteral("X-Amz-Meta-Note"), QStringLiteral(" \t two  spaces \t")}};
        const QByteArray canonical = canonicalRequestOf("PUT", "https://b.s3.amazonaws.com/n.txt", extra);
        QVERIFY(canonical.contains("\ncontent-type:text/plain\n"));
        QVERIFY(canonical.contains("\nx-amz-meta-note:two  spaces\n")); // outer white space only
        QVERIFY(canonical.contains("\ncontent-type;host;x-amz-content-sha256;x-amz-date;x-amz-meta-note\n"));

        const AwsV4::HeaderMap headers =
            AwsV4::headers({"PUT", "https://b.s3.amazonaws.com/n.txt", extra, emptyHash}, exampleCredentials, exampleTime);
        QCOMPARE(headers.value(QStringLiteral("Content-Type")), QStringLiteral("text/plain"));
        QVERIFY(!headers.contains(QStringLiteral("content-type")));
        QCOMPARE(headers.size(), 6);
    }

    // The Host header curl writes carries a port unless it is the scheme's default, and the
    // service checks the signature against that header.
    void hostHeader_data()
    {
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<QString>("host");
        QTest::newRow("no port") << QByteArray("https://b.s3.amazonaws.com/k") << QStringLiteral("b.s3.amazonaws.com");
        QTest::newRow("default port") << QByteArray("https://b.s3.amazonaws.com:443/k") << QStringLiteral("b.s3.amazonaws.com");
        QTest::newRow("other port") << QByteArray("https://b.minio.lan:9000/?x=1") << QStringLiteral("b.minio.lan:9000");
        QTest::newRow("IPv6 with port") << QByteArray("https://[::1]:9000/k") << QStringLiteral("[::1]:9000");
        QTest::newRow("IPv6 without port") << QByteArray("https://[::1]/k") << QStringLiteral("[::1]");
        QTest::newRow("query only") << QByteArray("https://h?a=1") << QStringLiteral("h");
    }
    void hostHeader()
    {
        QFETCH(QByteArray, url);
        QFETCH(QString, host);
        QCOMPARE(AwsV4::hostHeader(url), host);
        QVERIFY(canonicalRequestOf("GET", url).contains("\nhost:" + host.toUtf8() + "\n"));
    }

    void timestamp()
    {
        // A wall-clock time given in another zone is written in UTC, with ASCII digits whatever the
        // default locale.
        const QLocale previous;
        QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
        const QDateTime kolkata(QDate(2024, 2, 29), QTime(5, 15, 7), QTimeZone(5 * 3600 + 1800));
        QCOMPARE(AwsV4::amzDate(kolkata), QStringLiteral("20240228T234507Z"));
        QLocale::setDefault(previous);

        // The scope's date comes from the same clock read as x-amz-date, also across midnight.
        const QDateTime lastSecond(QDate(2026, 12, 31), QTime(23, 59, 59), Qt::UTC);
        const auto sign = [](const QDateTime &time) {
            return AwsV4::headers({"GET", "https://b.s3.amazonaws.com/", {}, AwsV4::unsignedPayload},
                                  exampleCredentials, time);
        };
        const AwsV4::HeaderMap before = sign(lastSecond);
        const AwsV4::HeaderMap after = sign(lastSecond.addSecs(1));
        QCOMPARE(before.value(QStringLiteral("x-amz-date")), QStringLiteral("20261231T235959Z"));
        QVERIFY(before.value(QStringLiteral("Authorization")).contains(QStringLiteral("/20261231/us-east-1/")));
        QCOMPARE(after.value(QStringLiteral("x-amz-date")), QStringLiteral("20270101T000000Z"));
        QVERIFY(after.value(QStringLiteral("Authorization")).contains(QStringLiteral("/20270101/us-east-1/")));
        QCOMPARE(sign(lastSecond), before);
        QVERIFY(signatureOf(after) != signatureOf(before));
    }

    // Signatures botocore computed for the same requests (tests/data/s3/make_botocore_signatures.py).
    void botocore_data()
    {
        QTest::addColumn<QJsonObject>("fixture");
        QFile file(QStringLiteral(TESMOR_TEST_DATA "/s3/botocore_signatures.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonArray cases = QJsonDocument::fromJson(file.readAll()).array();
        QVERIFY(cases.size() > 10);
        for (const QJsonValue &entry : cases)
            QTest::newRow(entry[QStringLiteral("name")].toString().toUtf8().constData()) << entry.toObject();
    }
    void botocore()
    {
        QFETCH(QJsonObject, fixture);
        const auto text = [&fixture](const char *name) { return fixture.value(QLatin1String(name)).toString(); };
        AwsV4::HeaderMap extra;
        const QJsonObject extraObject = fixture.value(QStringLiteral("extra")).toObject();
        for (auto it = extraObject.begin(); it != extraObject.end(); ++it)
            extra.insert(it.key(), it.value().toString());
        const AwsV4::HeaderMap headers =
            AwsV4::headers({text("method").toUtf8(), text("url").toUtf8(), extra, text("payloadHash").toUtf8()},
                           {text("region"), QStringLiteral("s3"), text("accessKey"), text("secretKey")},
                           QDateTime::fromString(text("time"), Qt::ISODate));
        QCOMPARE(headers.value(QStringLiteral("x-amz-date")), text("amzDate"));
        QCOMPARE(headers.value(QStringLiteral("Authorization")), text("authorization"));
    }

    // Presigned links botocore made for the same objects (tests/data/s3/make_botocore_presigned.py),
    // the published example among them: the whole link must match, query order included.
    void presignedUrls_data()
    {
        QTest::addColumn<QJsonObject>("fixture");
        QFile file(QStringLiteral(TESMOR_TEST_DATA "/s3/botocore_presigned.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        for (const QJsonValue &entry : QJsonDocument::fromJson(file.readAll()).array())
            QTest::newRow(entry[QStringLiteral("name")].toString().toUtf8().constData()) << entry.toObject();
    }
    void presignedUrls()
    {
        QFETCH(QJsonObject, fixture);
        const auto text = [&fixture](const char *name) { return fixture.value(QLatin1String(name)).toString(); };
        const QByteArray url = AwsV4::presignedUrl(
            "GET", text("url").toUtf8(), {text("region"), QStringLiteral("s3"), text("accessKey"), text("secretKey")},
            QDateTime::fromString(text("time"), Qt::ISODate), fixture.value(QStringLiteral("expires")).toInteger());
        QCOMPARE(url, text("presigned").toUtf8());
    }
};

QTEST_GUILESS_MAIN(AwsV4Test)
#include "tst_awsv4.moc"

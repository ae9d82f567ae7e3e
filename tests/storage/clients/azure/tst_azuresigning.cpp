// Shared Key texts of the Azure client that the emulator cannot show one by one.
#include "storage/StorageError.h"
#include "storage/clients/azure/AzureClient.h"

#include <QLocale>
#include <QTest>
#include <QTimeZone>

using namespace tesmor;

// Calls AzureClient's static text builders and its local checks directly, with no network request.
class AzureSigningTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void canonicalResource_data()
    {
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<QByteArray>("expected");
        // The account and path form the first line; each query name becomes a "name:value" line,
        // with the names sorted.
        QTest::newRow("container list")
            << QByteArray("https://acct.blob.core.windows.net/?comp=list") << QByteArray("/acct/\ncomp:list");
        // An empty query value still gives its "prefix:" line.
        QTest::newRow("blob list with empty prefix")
            << QByteArray("https://acct.blob.core.windows.net/box?restype=container&comp=list&delimiter=%2F&prefix=")
            << QByteArray("/acct/box\ncomp:list\ndelimiter:/\nprefix:\nrestype:container");
        // Query values are percent-decoded ("%20" becomes a space, "%2F" becomes "/"), while the
        // path is taken exactly as sent.
        QTest::newRow("decoded values, path as sent")
            << QByteArray("https://acct.blob.core.windows.net/box?restype=container&comp=list&prefix=my%20docs%2F")
            << QByteArray("/acct/box\ncomp:list\nprefix:my docs/\nrestype:container");
        // The blob name in the path keeps its percent-encoding, unlike the query values.
        QTest::newRow("blob name stays encoded")
            << QByteArray("https://acct.blob.core.windows.net/box/caf%C3%A9%20%2B1.txt")
            << QByteArray("/acct/box/caf%C3%A9%20%2B1.txt");
        // Names are lowercased, so B and b share one line with their values sorted ("1,2"); "a"
        // with no value gives "a:".
        QTest::newRow("repeated names on one line, values sorted")
            << QByteArray("https://acct.blob.core.windows.net/box?B=2&b=1&a") << QByteArray("/acct/box\na:\nb:1,2");
        // A URL without a path still gives the account followed by "/".
        QTest::newRow("no path") << QByteArray("https://acct.blob.core.windows.net") << QByteArray("/acct/");
    }
    void canonicalResource()
    {
        QFETCH(QByteArray, url);
        QFETCH(QByteArray, expected);
        QCOMPARE(AzureClient::canonicalResource(QStringLiteral("acct"), url), expected);
    }

    void stringToSign_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<std::optional<qint64>>("length");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray tail = "x-ms-date:Thu, 10 Dec 2026 07:05:09 GMT\nx-ms-version:2020-10-02\n/acct/box/f";
        // With no length and no type, every standard line after the method is empty.
        QTest::newRow("GET") << QByteArray("GET") << std::optional<qint64>() << QByteArray()
                             << QByteArray("GET\n\n\n\n\n\n\n\n\n\n\n\n" + tail);
        // The length goes on the fourth line and the type on the sixth; the canonical headers
        // follow, sorted by name, and then the resource.
        QTest::newRow("upload") << QByteArray("PUT") << std::optional<qint64>(5) << QByteArray("application/octet-stream")
                                << QByteArray("PUT\n\n\n5\n\napplication/octet-stream\n\n\n\n\n\n\n" + tail);
        // A length of 0 leaves its line empty, like no length at all.
        QTest::newRow("empty upload has an empty length line")
            << QByteArray("PUT") << std::optional<qint64>(0) << QByteArray("application/octet-stream")
            << QByteArray("PUT\n\n\n\n\napplication/octet-stream\n\n\n\n\n\n\n" + tail);
    }
    void stringToSign()
    {
        QFETCH(QByteArray, method);
        QFETCH(std::optional<qint64>, length);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, expected);
        const QMap<QByteArray, QByteArray> headers{{"x-ms-version", "2020-10-02"},
                                                   {"x-ms-date", "Thu, 10 Dec 2026 07:05:09 GMT"}};
        const QByteArray text = AzureClient::stringToSign(method, "https://acct.blob.core.windows.net/box/f",
                                                          QStringLiteral("acct"), headers, length, type);
        QCOMPARE(text, expected);
        QCOMPARE(text.count('\n'), 14); // 12 standard lines, 2 headers, the resource
    }

    void dateHeader()
    {
        // A default-constructed QLocale is the current default, saved here so it can be restored
        // below.
        const QLocale previous;
        // A German default locale shows that the day and month names do not follow the locale.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // 08:05:09 at UTC+1 must come out as 07:05:09 GMT.
        const QDateTime time(QDate(2026, 12, 10), QTime(8, 5, 9), QTimeZone(3600));
        QCOMPARE(AzureClient::rfc1123(time), QStringLiteral("Thu, 10 Dec 2026 07:05:09 GMT"));
        QLocale::setDefault(previous);
    }

    void serviceHost_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("expected");
        QTest::newRow("blank site") << StorageSite::blank(StorageKind::azure).host
                                    << QStringLiteral("acct.blob.core.windows.net");
        QTest::newRow("empty host") << QString() << QStringLiteral("acct.blob.core.windows.net");
        // Spaces and the newline around the host are trimmed, and the account is put before it.
        QTest::newRow("national cloud") << QStringLiteral(" blob.core.chinacloudapi.cn\n")
                                        << QStringLiteral("acct.blob.core.chinacloudapi.cn");
        // A port in the host is kept after the account prefix.
        QTest::newRow("emulator with port") << QStringLiteral("blob.localhost:10000")
                                            << QStringLiteral("acct.blob.localhost:10000");
    }
    void serviceHost()
    {
        QFETCH(QString, host);
        QFETCH(QString, expected);
        StorageSite site = StorageSite::blank(StorageKind::azure);
        site.host = host;
        site.username = QStringLiteral(" acct ");
        // The account " acct " is trimmed too; a blank or empty host falls back to the default
        // service host in the first two rows.
        QCOMPARE(AzureClient(site, QStringLiteral("2020-10-02")).serviceHost(), expected);
    }

    // Refused before anything is sent.
    void refusedWithoutRequest_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("container");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("message");
        QTest::newRow("mkdir at the top level") << QStringLiteral("acct") << QString() << QStringLiteral("mkdir")
                                                << QStringLiteral("Azure folders are virtual — upload a file into the name you want");
        QTest::newRow("mkdir at the container's root")
            << QStringLiteral("acct") << QStringLiteral("box") << QStringLiteral("mkdir-root")
            << QStringLiteral("Azure folders are virtual — upload a file into the name you want");
        // An account containing "/" or "@" cannot form the host name, so the URL is refused before
        // sending.
        QTest::newRow("account that is no host name") << QStringLiteral("a/b") << QStringLiteral("box")
                                                      << QStringLiteral("list") << QStringLiteral("Bad URL");
        QTest::newRow("download with a bad account") << QStringLiteral("a@b") << QStringLiteral("box")
                                                     << QStringLiteral("download") << QStringLiteral("Bad URL");
    }
    void refusedWithoutRequest()
    {
        QFETCH(QString, account);
        QFETCH(QString, container);
        QFETCH(QString, operation);
        QFETCH(QString, message);
        StorageSite site = StorageSite::blank(StorageKind::azure);
        // ".invalid" is a reserved name that never resolves, so any request sent would fail with
        // another message.
        site.host = QStringLiteral("blob.invalid"); // nothing may be sent
        site.username = account;
        site.bucket = container;
        AzureClient client(site, QStringLiteral("2020-10-02"));
        try {
            // The operation column chooses the call; the download target is a path that does not
            // exist.
            if (operation == QLatin1String("mkdir"))
                client.mkdir(QStringLiteral("new"));
            else if (operation == QLatin1String("mkdir-root"))
                client.mkdir(QStringLiteral("/"));
            else if (operation == QLatin1String("list"))
                client.list(QString());
            else
                client.download(QStringLiteral("f"), QStringLiteral("/nonexistent/f"));
            // Reached only if the call returned without throwing.
            QFAIL("no error");
        } catch (const StorageError &error) {
            QCOMPARE(error.message(), message);
        }
    }
};

QTEST_GUILESS_MAIN(AzureSigningTest)
#include "tst_azuresigning.moc"

// The FTP client against two real servers started by tests/peers: vsftpd (LIST only) and
// pyftpdlib (MLSD).
#include "storage/StorageError.h"
#include "storage/clients/ftp/FtpClient.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace tesmor;

namespace {

struct FtpPeer {
    StorageSite site;
    QString root; // the folder the server shows as "/"
};

// The peer whose variables start with `prefix` (TESMOR_VSFTPD, ...), or nothing when they are
// not set.
std::optional<FtpPeer> peerFromEnvironment(const QString &prefix)
{
    const auto variable = [&](const char *name) { return qEnvironmentVariable(qPrintable(prefix + QLatin1String(name))); };
    if (variable("_PORT").isEmpty())
        return std::nullopt;
    FtpPeer peer{StorageSite::blank(StorageKind::ftp), variable("_ROOT")};
    peer.site.host = QStringLiteral("127.0.0.1");
    peer.site.port = variable("_PORT").toLongLong();
    peer.site.username = variable("_USER");
    peer.site.secret = variable("_PASS");
    return peer;
}

// Skips when the peer is missing, but fails under scripts/test (TESMOR_REQUIRE_PEERS=1), so a
// broken peer script can never pass as "skipped".
#define REQUIRE_FTP_PEER(prefix, out)                                                                        \
    QFETCH(QString, prefix);                                                                                 \
    const std::optional<FtpPeer> out = peerFromEnvironment(prefix);                                          \
    if (!out) {                                                                                              \
        if (qEnvironmentVariableIntValue("TESMOR_REQUIRE_PEERS"))                                            \
            QFAIL(qPrintable(prefix + QStringLiteral("_PORT is not set: run the tests through scripts/test"))); \
        QSKIP("FTP peer variables are not set");                                                             \
    }

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

QStringList names(const QList<RemoteItem> &items)
{
    QStringList result;
    for (const RemoteItem &item : items)
        result.append(item.isDir ? item.name + QLatin1Char('/') : item.name);
    return result;
}

// A folder of its own on the server for each test, so runs and rows never meet.
QString freshFolderName()
{
    return QStringLiteral("t-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

} // namespace

class TestFtpClient : public QObject {
    Q_OBJECT

    static void servers()
    {
        QTest::addColumn<QString>("prefix");
        QTest::newRow("vsftpd") << QStringLiteral("TESMOR_VSFTPD");
        QTest::newRow("pyftpdlib") << QStringLiteral("TESMOR_PYFTPDLIB");
    }

private Q_SLOTS:
    void refusedLogin_data() { servers(); }
    void refusedLogin()
    {
        REQUIRE_FTP_PEER(prefix, peer);
        StorageSite site = peer->site;
        site.secret += QStringLiteral("-wrong");
        FtpClient client(site);
        try {
            client.connect();
            QFAIL("a wrong password was accepted");
        } catch (const StorageError &error) {
            QVERIFY2(QByteArray(error.what()).startsWith("530"), error.what());
        }
        client.disconnect();
    }

    // Upload, list, download and delete, with names that need care on the wire.
    void roundTrips_data() { servers(); }
    void roundTrips()
    {
        REQUIRE_FTP_PEER(prefix, peer);
        const QString folder = freshFolderName();
        const QList<std::pair<QString, QByteArray>> files{
            {QStringLiteral("plain.txt"), QByteArray("hello over FTP\n")},
            {QStringLiteral("empty"), QByteArray()},
            {QStringLiteral("Grüße aus Köln.bin"), randomBytes(300 * 1024 + 3)},
        };
        QTemporaryDir local;
        FtpClient client(peer->site);
        client.connect();
        client.mkdir(folder);
        for (const auto &[name, bytes] : files) {
            const QString source = local.filePath(QStringLiteral("up-") + name);
            QVERIFY(writeFile(source, bytes));
            client.upload(source, folder + QLatin1Char('/') + name);
            QCOMPARE(readFile(peer->root + QLatin1Char('/') + folder + QLatin1Char('/') + name), bytes);
        }
        client.mkdir(folder + QStringLiteral("/sub folder"));

        const QList<RemoteItem> items = client.list(folder);
        QCOMPARE(names(items), (QStringList{QStringLiteral("sub folder/"), QStringLiteral("empty"),
                                            QStringLiteral("Grüße aus Köln.bin"), QStringLiteral("plain.txt")}));
        for (const RemoteItem &item : items) {
            QCOMPARE(item.path, QLatin1Char('/') + folder + QLatin1Char('/') + item.name);
            if (item.isDir)
                continue;
            const auto expected = std::find_if(files.begin(), files.end(), [&](const auto &f) { return f.first == item.name; });
            QCOMPARE(item.size, qint64(expected->second.size()));
            // Paths from a listing are handed back unchanged.
            const QString target = local.filePath(QStringLiteral("down-") + item.name);
            client.download(item.path, target);
            QCOMPARE(readFile(target), expected->second);
        }

        // After a subfolder's listing the server is back at the root.
        QVERIFY(names(client.list(QStringLiteral("/"))).contains(folder + QLatin1Char('/')));

        for (const RemoteItem &item : items)
            client.remove(item.path, item.isDir);
        QVERIFY(client.list(folder).isEmpty());
        client.remove(folder, true);
        QVERIFY(!QDir(peer->root + QLatin1Char('/') + folder).exists());
        client.disconnect();
    }

    void refusals_data() { servers(); }
    void refusals()
    {
        REQUIRE_FTP_PEER(prefix, peer);
        const QString folder = freshFolderName();
        QTemporaryDir local;
        FtpClient client(peer->site);
        client.mkdir(folder); // connects by itself
        QVERIFY(writeFile(local.filePath(QStringLiteral("f")), "x"));
        client.upload(local.filePath(QStringLiteral("f")), folder + QStringLiteral("/f"));

        const auto failsWithServerText = [](const std::function<void()> &operation) {
            try {
                operation();
            } catch (const StorageError &error) {
                return QByteArray(error.what()).startsWith("5");
            }
            return false;
        };
        QVERIFY(failsWithServerText([&] { client.remove(folder, true); }));             // not empty
        QVERIFY(failsWithServerText([&] { client.list(folder + QStringLiteral("/missing")); }));
        QVERIFY(failsWithServerText([&] { client.download(folder + QStringLiteral("/missing"), local.filePath(QStringLiteral("m"))); }));
        QVERIFY(!QFile::exists(local.filePath(QStringLiteral("m"))));
        // The connection is still in step after the refusals.
        QCOMPARE(names(client.list(folder)), QStringList{QStringLiteral("f")});
        client.remove(folder + QStringLiteral("/f"), false);
        client.remove(folder, true);
        client.disconnect();
    }

    void largeRoundTrip_data() { servers(); }
    void largeRoundTrip()
    {
        REQUIRE_FTP_PEER(prefix, peer);
        QTemporaryDir local;
        const QByteArray bytes = randomBytes(50 * 1024 * 1024);
        const QString name = freshFolderName() + QStringLiteral(".bin");
        QVERIFY(writeFile(local.filePath(QStringLiteral("up")), bytes));
        FtpClient client(peer->site);
        client.upload(local.filePath(QStringLiteral("up")), name);
        client.download(name, local.filePath(QStringLiteral("down")));
        QVERIFY(readFile(local.filePath(QStringLiteral("down"))) == bytes);
        client.remove(name, false);
        client.disconnect();
    }
};

QTEST_GUILESS_MAIN(TestFtpClient)
#include "tst_ftpclient.moc"

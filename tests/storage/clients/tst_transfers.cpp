// Progress, cancel and a second client of one site at work, the same for every kind of site,
// against the real servers of tests/peers: vsftpd, pyftpdlib, OpenSSH, s3rver behind the
// verifying proxy, and Azurite. Clients come from the factory, as the browser gets them.
#include "storage/StorageError.h"
#include "storage/StorageFactory.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <chrono>
#include <future>
#include <optional>

using namespace tesmor;

namespace {

using Report = std::pair<qint64, qint64>; // bytes done, bytes total

// A transfer's reports, kept in order; it cancels its transfer once `cancelAt` bytes moved.
struct Recorder {
    explicit Recorder(qint64 cancelAt = -1) : cancelAt(cancelAt) {}
    const qint64 cancelAt;
    QList<Report> reports;
    TransferControl control{[this](qint64 done, qint64 total) {
        reports.append({done, total});
        if (cancelAt >= 0 && done >= cancelAt)
            control.cancel();
    }};
};

struct Peer {
    StorageSite site;
    QString folderBase; // where the test's folders go, as the client's paths name it
};

// The site the peer scripts exported for `peer`, or nothing when they did not run.
std::optional<Peer> peerFromEnvironment(const QString &peer)
{
    const auto variable = [](const char *name) { return qEnvironmentVariable(name); };
    const auto ftp = [&](const QString &prefix) -> std::optional<Peer> {
        const auto part = [&](const char *name) { return qEnvironmentVariable(qPrintable(prefix + QLatin1String(name))); };
        if (part("_PORT").isEmpty())
            return std::nullopt;
        StorageSite site = StorageSite::blank(StorageKind::ftp);
        site.host = QStringLiteral("127.0.0.1");
        site.port = part("_PORT").toLongLong();
        site.username = part("_USER");
        site.secret = part("_PASS");
        return Peer{site, QString()};
    };
    if (peer == QLatin1String("vsftpd"))
        return ftp(QStringLiteral("TESMOR_VSFTPD"));
    if (peer == QLatin1String("pyftpdlib"))
        return ftp(QStringLiteral("TESMOR_PYFTPDLIB"));
    if (peer == QLatin1String("sftp")) {
        if (variable("TESMOR_SSHD_PORT").isEmpty())
            return std::nullopt;
        StorageSite site = StorageSite::blank(StorageKind::sftp);
        site.host = QStringLiteral("127.0.0.1");
        site.port = variable("TESMOR_SSHD_PORT").toLongLong();
        site.username = variable("TESMOR_SSHD_USER");
        site.secret = variable("TESMOR_SSHD_PASS");
        return Peer{site, variable("TESMOR_SSHD_ROOT") + QLatin1Char('/')};
    }
    if (peer == QLatin1String("s3")) {
        if (variable("TESMOR_S3_ENDPOINT").isEmpty())
            return std::nullopt;
        StorageSite site = StorageSite::blank(StorageKind::s3);
        site.host = variable("TESMOR_S3_ENDPOINT");
        site.username = variable("TESMOR_S3_ACCESS_KEY");
        site.secret = variable("TESMOR_S3_SECRET_KEY");
        site.bucket = variable("TESMOR_S3_BUCKET");
        return Peer{site, QString()};
    }
    if (variable("TESMOR_AZURE_ENDPOINT").isEmpty())
        return std::nullopt;
    StorageSite site = StorageSite::blank(StorageKind::azure);
    site.host = variable("TESMOR_AZURE_ENDPOINT");
    site.username = variable("TESMOR_AZURE_ACCOUNT");
    site.secret = variable("TESMOR_AZURE_KEY");
    site.bucket = variable("TESMOR_AZURE_CONTAINER");
    return Peer{site, QString()};
}

// Skips when the peer is missing, but fails under scripts/test (TESMOR_REQUIRE_PEERS=1).
#define REQUIRE_PEER_ROW(out)                                                                                  \
    QFETCH(QString, peer);                                                                                     \
    const std::optional<Peer> out = peerFromEnvironment(peer);                                                 \
    if (!out) {                                                                                                \
        if (qEnvironmentVariableIntValue("TESMOR_REQUIRE_PEERS"))                                              \
            QFAIL(qPrintable(QStringLiteral("the %1 peer is not running: run the tests through scripts/test").arg(peer))); \
        QSKIP("peer variables are not set");                                                                   \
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

QStringList namesIn(const QList<RemoteItem> &items)
{
    QStringList names;
    for (const RemoteItem &item : items)
        names.append(item.name);
    return names;
}

// Everything in a local folder, hidden temporary files included.
QStringList localEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Reports as a transfer of `size` bytes must give them: bytes only grow, the total is the size
// once known, and the last report is the whole file.
void verifyReports(const QList<Report> &reports, qint64 size)
{
    QVERIFY(reports.size() >= 3); // reported along the way, not only at the end
    qint64 previous = 0;
    for (const auto &[done, total] : reports) {
        QVERIFY2(done >= previous, qPrintable(QStringLiteral("%1 after %2").arg(done).arg(previous)));
        QVERIFY2(total == -1 || total == size, qPrintable(QString::number(total)));
        QVERIFY(done <= size);
        previous = done;
    }
    QCOMPARE(reports.last(), Report(size, size));
}

} // namespace

class TestTransfers : public QObject {
    Q_OBJECT

    QTemporaryDir m_local; // the data root (SFTP's known_hosts) and local files
    std::unique_ptr<StorageFactory> m_factory;

    static void peers()
    {
        QTest::addColumn<QString>("peer");
        for (const char *peer : {"vsftpd", "pyftpdlib", "sftp", "s3", "azure"})
            QTest::newRow(peer) << QString::fromLatin1(peer);
    }

    // A fresh folder on the peer, removed with what is left in it when the guard goes.
    static QString makeFolder(StorageClient &client, const Peer &peer)
    {
        const QString folder = peer.folderBase + QStringLiteral("xfer-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        client.mkdir(folder);
        return folder;
    }
    static auto removingFolder(StorageClient &client, const QString &folder)
    {
        return qScopeGuard([&client, folder] {
            try {
                for (const RemoteItem &item : client.list(folder))
                    client.remove(item.path, item.isDir);
                client.remove(folder, true);
            } catch (const std::exception &error) {
                qWarning("cleaning up %s: %s", qPrintable(folder), error.what());
            }
        });
    }
    QString localFolder(const QString &name) const
    {
        const QString path = m_local.filePath(name + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128).left(8));
        QDir().mkpath(path);
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_local.isValid());
        StorageFactory::Environment environment;
        environment.dataRoot = m_local.filePath(QStringLiteral("data"));
        environment.caFile = qEnvironmentVariable("TESMOR_TEST_CA");
        m_factory = std::make_unique<StorageFactory>(environment);
    }

    void reportsProgress_data() { peers(); }
    void reportsProgress()
    {
        REQUIRE_PEER_ROW(target);
        const auto client = m_factory->client(target->site);
        client->connect();
        const QString folder = makeFolder(*client, *target);
        const auto cleanup = removingFolder(*client, folder);
        const QString local = localFolder(QStringLiteral("progress"));
        const QByteArray bytes = randomBytes(3 * 1024 * 1024 + 17); // several buffers of every client
        QVERIFY(writeFile(local + QStringLiteral("/up"), bytes));

        Recorder upload;
        client->upload(local + QStringLiteral("/up"), folder + QStringLiteral("/file"), upload.control);
        verifyReports(upload.reports, bytes.size());
        QVERIFY(std::all_of(upload.reports.cbegin(), upload.reports.cend(),
                            [&](const Report &report) { return report.second == bytes.size(); })); // known from the start

        Recorder download;
        client->download(folder + QStringLiteral("/file"), local + QStringLiteral("/down"), download.control);
        verifyReports(download.reports, bytes.size());
        QVERIFY(readFile(local + QStringLiteral("/down")) == bytes);
    }

    void cancelledDownloadLeavesNothing_data() { peers(); }
    void cancelledDownloadLeavesNothing()
    {
        REQUIRE_PEER_ROW(target);
        const auto client = m_factory->client(target->site);
        client->connect();
        const QString folder = makeFolder(*client, *target);
        const auto cleanup = removingFolder(*client, folder);
        const QString source = localFolder(QStringLiteral("source"));
        const qint64 size = 24 * 1024 * 1024; // far more than the socket buffers hold
        QVERIFY(writeFile(source + QStringLiteral("/big"), randomBytes(size)));
        client->upload(source + QStringLiteral("/big"), folder + QStringLiteral("/big"));

        const QString destination = localFolder(QStringLiteral("destination"));
        Recorder recorder(1024 * 1024);
        try {
            client->download(folder + QStringLiteral("/big"), destination + QStringLiteral("/big"), recorder.control);
            QFAIL("the download was not cancelled");
        } catch (const TransferCancelled &cancelled) {
            QCOMPARE(cancelled.message(), QStringLiteral("Cancelled"));
        }
        QVERIFY(recorder.reports.last().first < size); // it stopped part-way
        QCOMPARE(localEntries(destination), QStringList()); // no temporary file, no destination

        // The client goes on working (FTP: on a connection of its own again).
        QCOMPARE(namesIn(client->list(folder)), QStringList{QStringLiteral("big")});
    }

    void cancelledUploadLeavesNothing_data() { peers(); }
    void cancelledUploadLeavesNothing()
    {
        REQUIRE_PEER_ROW(target);
        const auto client = m_factory->client(target->site);
        client->connect();
        const QString folder = makeFolder(*client, *target);
        const auto cleanup = removingFolder(*client, folder);
        const QString source = localFolder(QStringLiteral("source"));
        const qint64 size = 24 * 1024 * 1024;
        QVERIFY(writeFile(source + QStringLiteral("/big"), randomBytes(size)));

        Recorder recorder(1024 * 1024);
        try {
            client->upload(source + QStringLiteral("/big"), folder + QStringLiteral("/big"), recorder.control);
            QFAIL("the upload was not cancelled");
        } catch (const TransferCancelled &cancelled) {
            QCOMPARE(cancelled.message(), QStringLiteral("Cancelled"));
        }
        QVERIFY(recorder.reports.last().first < size);
        // No object on the stores, no partial file on FTP and SFTP.
        QCOMPARE(namesIn(client->list(folder)), QStringList());
        // And the next upload goes through.
        client->upload(source + QStringLiteral("/big"), folder + QStringLiteral("/again"));
        QCOMPARE(namesIn(client->list(folder)), QStringList{QStringLiteral("again")});
    }

    // The browser lists on one client while another of the same site transfers. The transfer
    // holds still, part-way, until the listing has answered: were the listing to wait for it,
    // the transfer's wait would run out and the test fail.
    void listsWhileAnotherClientTransfers_data() { peers(); }
    void listsWhileAnotherClientTransfers()
    {
        REQUIRE_PEER_ROW(target);
        const auto browsing = m_factory->client(target->site);
        const auto transferring = m_factory->client(target->site);
        browsing->connect();
        transferring->connect();
        const QString folder = makeFolder(*browsing, *target);
        const auto cleanup = removingFolder(*browsing, folder);
        const QString source = localFolder(QStringLiteral("source"));
        const qint64 size = 16 * 1024 * 1024;
        QVERIFY(writeFile(source + QStringLiteral("/big"), randomBytes(size)));
        browsing->upload(source + QStringLiteral("/big"), folder + QStringLiteral("/listed"));

        std::promise<void> started;
        std::promise<void> listed;
        std::future<void> listedFuture = listed.get_future();
        bool listedInTime = false;
        bool waited = false;
        TransferControl control([&](qint64 done, qint64 total) {
            if (waited || done == 0 || done >= total)
                return;
            waited = true;
            started.set_value();
            listedInTime = listedFuture.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        });
        auto transfer = std::async(std::launch::async, [&] {
            transferring->upload(source + QStringLiteral("/big"), folder + QStringLiteral("/moving"), control);
        });
        QCOMPARE(started.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
        const QStringList names = namesIn(browsing->list(folder));
        listed.set_value();
        transfer.get();

        QVERIFY(listedInTime);
        QVERIFY2(names.contains(QStringLiteral("listed")), qPrintable(names.join(u',')));
        QCOMPARE(namesIn(browsing->list(folder)), (QStringList{QStringLiteral("listed"), QStringLiteral("moving")}));
    }
};

QTEST_GUILESS_MAIN(TestTransfers)
#include "tst_transfers.moc"

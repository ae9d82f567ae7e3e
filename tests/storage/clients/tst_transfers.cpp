// Progress, cancel and a second client of one site at work, the same for every kind of site,
// against the real servers of tests/peers: vsftpd, pyftpdlib, OpenSSH, s3rver behind the
// verifying proxy, and Azurite. Clients come from the factory, as the browser gets them.
#include "storage/DisplayName.h"
#include "storage/FolderTree.h"
#include "storage/PartialName.h"
#include "storage/StorageError.h"
#include "storage/StorageFactory.h"
#include "storage/clients/ObjectStoreTesting.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <chrono>
#include <cstdio>
#include <future>
#include <optional>

#include <signal.h>
#include <unistd.h>

using namespace tesmor;
using namespace ObjectStoreTesting;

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
    // Where the server keeps a folder on this machine, to be put before the folder's path (FTP
    // and SFTP; absent for the object stores): a listing may hide what it holds.
    std::optional<QString> onDisk;
};

// The site the peer scripts exported for `peer`, or nothing when they did not run.
std::optional<Peer> peerFromEnvironment(const QString &peer)
{
    struct Variables {
        const char *name;
        StorageKind kind;
        const char *host; // empty: 127.0.0.1
        const char *port; // empty: the kind's default
        const char *user;
        const char *secret;
        const char *bucket;     // empty: none
        const char *folderBase; // empty: paths relative to where the site starts
        const char *root;       // the server's root folder on this machine; empty: not a folder
        TlsMode tls;            // FTP only
    };
    static const Variables peers[] = {
        {"vsftpd", StorageKind::ftp, "", "TESMOR_VSFTPD_PORT", "TESMOR_VSFTPD_USER", "TESMOR_VSFTPD_PASS", "", "",
         "TESMOR_VSFTPD_ROOT", TlsMode::none},
        // TLS for the login and every data connection, each resuming the control's session.
        {"vsftpd-tls", StorageKind::ftp, "", "TESMOR_VSFTPD_EXPLICIT_PORT", "TESMOR_VSFTPD_USER", "TESMOR_VSFTPD_PASS", "",
         "", "TESMOR_VSFTPD_ROOT", TlsMode::explicitTls},
        {"pyftpdlib", StorageKind::ftp, "", "TESMOR_PYFTPDLIB_PORT", "TESMOR_PYFTPDLIB_USER", "TESMOR_PYFTPDLIB_PASS", "",
         "", "TESMOR_PYFTPDLIB_ROOT", TlsMode::none},
        // Its folders are named by absolute paths already.
        {"sftp", StorageKind::sftp, "", "TESMOR_SSHD_PORT", "TESMOR_SSHD_USER", "TESMOR_SSHD_PASS", "", "TESMOR_SSHD_ROOT", "",
         TlsMode::none},
        {"s3", StorageKind::s3, "TESMOR_S3_ENDPOINT", "", "TESMOR_S3_ACCESS_KEY", "TESMOR_S3_SECRET_KEY", "TESMOR_S3_BUCKET",
         "", "", TlsMode::none},
        {"azure", StorageKind::azure, "TESMOR_AZURE_ENDPOINT", "", "TESMOR_AZURE_ACCOUNT", "TESMOR_AZURE_KEY",
         "TESMOR_AZURE_CONTAINER", "", "", TlsMode::none},
    };
    const auto found = std::find_if(std::begin(peers), std::end(peers), [&](const Variables &v) { return peer == QLatin1String(v.name); });
    const auto variable = [](const char *name) { return *name ? qEnvironmentVariable(name) : QString(); };
    if (found == std::end(peers) || variable(found->user).isEmpty())
        return std::nullopt;
    StorageSite site = StorageSite::blank(found->kind);
    site.host = *found->host ? variable(found->host) : QStringLiteral("127.0.0.1");
    if (*found->port)
        site.port = variable(found->port).toLongLong();
    site.username = variable(found->user);
    site.secret = variable(found->secret);
    site.bucket = variable(found->bucket);
    site.tls = found->tls;
    const QString base = variable(found->folderBase);
    std::optional<QString> onDisk;
    if (found->kind == StorageKind::ftp || found->kind == StorageKind::sftp)
        onDisk = *found->root ? variable(found->root) + QLatin1Char('/') : QString();
    return Peer{site, base.isEmpty() ? base : base + QLatin1Char('/'), onDisk};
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

// The relative paths of everything below a local folder ("d " for folders, "f " and the bytes'
// SHA-256 for files), sorted: two trees compare equal when they hold the same.
QStringList localTree(const QString &root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        entries.append(it.fileInfo().isDir() ? QStringLiteral("d ") + relative
                                             : QStringLiteral("f ") + relative + QLatin1Char(' ') + QString::fromLatin1(sha256(readFile(path)).toHex()));
    }
    entries.sort();
    return entries;
}

struct Outcome {
    int status = -1;
    QString err;
};

} // namespace

class TestTransfers : public QObject {
    Q_OBJECT

    QTemporaryDir m_local; // the data root (SFTP's known_hosts) and local files
    std::unique_ptr<StorageFactory> m_factory;
    QTemporaryDir m_home; // HOME, data and settings of the command line

    // `tesmor remote --site-file` on the row's site, started with `arguments` after that.
    void startTesmor(QProcess &process, const Peer &peer, const QStringList &arguments) const
    {
        const QString siteFile = m_home.filePath(StorageKinds::rawValue(peer.site.kind) + QStringLiteral(".json"));
        QFile file(siteFile);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            || file.write(QJsonDocument(peer.site.toJson()).toJson()) <= 0)
            qFatal("cannot write %s", qPrintable(siteFile));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(TESMOR_EXECUTABLE),
                      QStringList{QStringLiteral("remote"), QStringLiteral("--site-file"), siteFile} + arguments);
    }
    Outcome runTesmor(const Peer &peer, const QStringList &arguments) const
    {
        QProcess process;
        startTesmor(process, peer, arguments);
        if (!process.waitForFinished(300'000))
            process.kill();
        process.waitForFinished();
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardError())};
    }
    // Kills `process` with SIGKILL once `partialSize()` (-1: no partial file yet) is past a few
    // buffers, and returns that size. The transfer must still be under way by then.
    static qint64 killMidway(QProcess &process, const std::function<qint64()> &partialSize)
    {
        qint64 size = -1;
        // Watched without pause: a transfer on the loopback is over in a fraction of a second.
        for (QDeadlineTimer deadline(60'000); !deadline.hasExpired() && process.state() != QProcess::NotRunning;) {
            size = partialSize();
            if (size >= 2 * 1024 * 1024)
                break;
        }
        ::kill(pid_t(process.processId()), SIGKILL);
        process.waitForFinished();
        return size;
    }

    static void peers()
    {
        QTest::addColumn<QString>("peer");
        for (const char *peer : {"vsftpd", "vsftpd-tls", "pyftpdlib", "sftp", "s3", "azure"})
            QTest::newRow(peer) << QString::fromLatin1(peer);
    }

    // A connected client of the row's site, a fresh folder on it (emptied and removed at the
    // end) and a fresh local folder.
    struct Workspace {
        std::shared_ptr<StorageClient> client;
        QString folder;
        QString local;
        std::optional<QString> onDisk;

        Workspace(const StorageFactory &factory, const Peer &peer, const QString &localBase)
            : client(factory.client(peer.site))
            , folder(peer.folderBase + QStringLiteral("xfer-") + QUuid::createUuid().toString(QUuid::Id128).left(12))
            , local(localBase + QStringLiteral("/") + QUuid::createUuid().toString(QUuid::Id128).left(12))
            , onDisk(peer.onDisk)
        {
            QDir().mkpath(local);
            client->connect();
            client->mkdir(folder);
        }
        ~Workspace()
        {
            try {
                removeRemoteFolder(*client, folder);
            } catch (const std::exception &error) {
                qWarning("cleaning up %s: %s", qPrintable(folder), error.what());
            }
        }
        QString remote(const QString &name) const { return folder + QLatin1Char('/') + name; }
        // Everything the folder holds, hidden files included where the server keeps them here.
        QStringList stored() const
        {
            return onDisk ? localEntries(*onDisk + folder) : names(client->list(folder));
        }
        // A local file of `size` random bytes.
        QString localFile(const QString &name, qsizetype size) const
        {
            writeFile(local + QLatin1Char('/') + name, randomBytes(size));
            return local + QLatin1Char('/') + name;
        }
    };

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_local.isValid());
        const QString settings = m_home.filePath(QStringLiteral("config/Tesmor"));
        QVERIFY(QDir().mkpath(settings));
        writeFile(settings + QStringLiteral("/Tesmor.conf"),
                  "[General]\ntesmor.caFile=" + qEnvironmentVariable("TESMOR_TEST_CA").toUtf8() + '\n');
        StorageFactory::Environment environment;
        environment.dataRoot = m_local.filePath(QStringLiteral("data"));
        environment.caFile = qEnvironmentVariable("TESMOR_TEST_CA");
        m_factory = std::make_unique<StorageFactory>(environment);
    }

    void reportsProgress_data() { peers(); }
    void reportsProgress()
    {
        REQUIRE_PEER_ROW(row);
        const Workspace work(*m_factory, *row, m_local.path());
        const qsizetype size = 3 * 1024 * 1024 + 17; // several buffers of every client
        const QString source = work.localFile(QStringLiteral("up"), size);

        Recorder upload;
        work.client->upload(source, work.remote(QStringLiteral("file")), upload.control);
        verifyReports(upload.reports, size);
        QVERIFY(std::all_of(upload.reports.cbegin(), upload.reports.cend(),
                            [&](const Report &report) { return report.second == size; })); // known from the start

        Recorder download;
        const QString target = work.local + QStringLiteral("/down");
        work.client->download(work.remote(QStringLiteral("file")), target, download.control);
        verifyReports(download.reports, size);
        QVERIFY(readFile(target) == readFile(source));
    }

    void cancelledDownloadLeavesNothing_data() { peers(); }
    void cancelledDownloadLeavesNothing()
    {
        REQUIRE_PEER_ROW(row);
        const Workspace work(*m_factory, *row, m_local.path());
        const qint64 size = 24 * 1024 * 1024; // far more than the socket buffers hold
        work.client->upload(work.localFile(QStringLiteral("big"), size), work.remote(QStringLiteral("big")));

        const QString destination = work.local + QStringLiteral("/down");
        QVERIFY(QDir().mkpath(destination));
        Recorder recorder(1024 * 1024);
        try {
            work.client->download(work.remote(QStringLiteral("big")), destination + QStringLiteral("/big"), recorder.control);
            QFAIL("the download was not cancelled");
        } catch (const TransferCancelled &cancelled) {
            QCOMPARE(cancelled.message(), QStringLiteral("Cancelled"));
        }
        QVERIFY(recorder.reports.last().first < size); // it stopped part-way
        QCOMPARE(localEntries(destination), QStringList()); // no temporary file, no destination

        // The client goes on working (FTP: on a connection of its own again).
        QCOMPARE(names(work.client->list(work.folder)), QStringList{QStringLiteral("big")});
    }

    void cancelledUploadLeavesNothing_data() { peers(); }
    void cancelledUploadLeavesNothing()
    {
        REQUIRE_PEER_ROW(row);
        const Workspace work(*m_factory, *row, m_local.path());
        const qint64 size = 24 * 1024 * 1024;
        const QString source = work.localFile(QStringLiteral("big"), size);

        Recorder recorder(1024 * 1024);
        try {
            work.client->upload(source, work.remote(QStringLiteral("big")), recorder.control);
            QFAIL("the upload was not cancelled");
        } catch (const TransferCancelled &cancelled) {
            QCOMPARE(cancelled.message(), QStringLiteral("Cancelled"));
        }
        QVERIFY(recorder.reports.last().first < size);
        // No object on the stores, no partial file on FTP and SFTP.
        QCOMPARE(names(work.client->list(work.folder)), QStringList());
        // And the next upload goes through.
        work.client->upload(source, work.remote(QStringLiteral("again")));
        QCOMPARE(names(work.client->list(work.folder)), QStringList{QStringLiteral("again")});
    }

    // A name of 250 bytes, near a file name's limit, comes down whole: its temporary file's name
    // is shortened to fit.
    void longNameDownloads_data()
    {
        QTest::addColumn<QString>("peer");
        // Not s3rver: it keeps each object in a file named after its key plus a suffix of its
        // own, which a key this long overflows.
        for (const char *peer : {"vsftpd", "pyftpdlib", "sftp", "azure"})
            QTest::newRow(peer) << QString::fromLatin1(peer);
    }
    void longNameDownloads()
    {
        REQUIRE_PEER_ROW(row);
        const Workspace work(*m_factory, *row, m_local.path());
        const QString name = QStringLiteral("é").repeated(100) + QString(46, QLatin1Char('n')) + QStringLiteral(".bin");
        QCOMPARE(name.toUtf8().size(), 250);
        const QString source = work.localFile(QStringLiteral("up"), 100 * 1024);
        work.client->upload(source, work.remote(name));
        const QString target = work.local + QLatin1Char('/') + name;
        work.client->download(work.remote(name), target);
        QVERIFY(readFile(target) == readFile(source));
        QCOMPARE(localEntries(work.local), (QStringList{QStringLiteral("up"), name}));
    }

    // Names in bytes that are not UTF-8, as a server's disk may hold them: listed readably, and
    // downloaded and deleted by the server's own bytes.
    void namesThatAreNotUtf8_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("serverRoot"); // where the client's relative folders are on disk
        QTest::newRow("vsftpd") << QStringLiteral("vsftpd") << qEnvironmentVariable("TESMOR_VSFTPD_ROOT");
        QTest::newRow("sftp") << QStringLiteral("sftp") << QString();
    }
    void namesThatAreNotUtf8()
    {
        REQUIRE_PEER_ROW(row);
        QFETCH(QString, serverRoot);
        const Workspace work(*m_factory, *row, m_local.path());
        const QByteArray folderOnDisk = QFile::encodeName(serverRoot.isEmpty() ? work.folder : serverRoot + QLatin1Char('/') + work.folder);
        const QByteArray names[] = {"caf\xE9.txt", "\xFF\xFE mixed \xC3\xA9", "truncated \xE2\x82"};
        for (const QByteArray &name : names) {
            const QByteArray path = folderOnDisk + '/' + name;
            FILE *raw = std::fopen(path.constData(), "wb");
            QVERIFY2(raw, path);
            std::fputs(name.constData(), raw);
            std::fclose(raw);
        }
        QList<RemoteItem> listed = work.client->list(work.folder);
        QStringList shown;
        for (const RemoteItem &item : listed)
            shown.append(displayName(item.name));
        shown.sort();
        QCOMPARE(shown, (QStringList{QStringLiteral("\\xFF\\xFE mixed é"), QStringLiteral("caf\\xE9.txt"),
                                     QStringLiteral("truncated \\xE2\\x82")}));
        for (const RemoteItem &item : listed) {
            const QString target = work.local + QLatin1Char('/') + readableName(item.name);
            work.client->download(item.path, target);
            QCOMPARE(readFile(target), nameToServer(item.name));
            work.client->remove(item.path, false);
            QVERIFY(::access((folderOnDisk + '/' + nameToServer(item.name)).constData(), F_OK) != 0);
        }
        QCOMPARE(work.client->list(work.folder), QList<RemoteItem>());
    }

    // The browser lists on one client while another of the same site transfers. The transfer
    // holds still, part-way, until the listing has answered: were the listing to wait for it,
    // the transfer's wait would run out and the test fail.
    void listsWhileAnotherClientTransfers_data() { peers(); }
    void listsWhileAnotherClientTransfers()
    {
        REQUIRE_PEER_ROW(row);
        const Workspace work(*m_factory, *row, m_local.path()); // its client browses
        const auto transferring = m_factory->client(row->site);
        transferring->connect();
        const QString source = work.localFile(QStringLiteral("big"), 16 * 1024 * 1024);
        work.client->upload(source, work.remote(QStringLiteral("listed")));

        std::promise<void> started;
        std::promise<void> listingDone;
        std::future<void> listingDoneFuture = listingDone.get_future();
        bool listedInTime = false;
        bool waited = false;
        TransferControl control([&](qint64 done, qint64 total) {
            if (waited || done == 0 || done >= total)
                return;
            waited = true;
            started.set_value();
            listedInTime = listingDoneFuture.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        });
        auto transfer = std::async(std::launch::async, [&] {
            transferring->upload(source, work.remote(QStringLiteral("moving")), control);
        });
        QCOMPARE(started.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
        const QStringList listed = names(work.client->list(work.folder));
        listingDone.set_value();
        transfer.get();

        QVERIFY(listedInTime);
        QCOMPARE(listed.count(QStringLiteral("listed")), 1);
        QCOMPARE(names(work.client->list(work.folder)), (QStringList{QStringLiteral("listed"), QStringLiteral("moving")}));
    }

    // Uploading a new version over a file and cancelling keeps the old version, whole, and
    // leaves nothing else behind.
    void cancelledReuploadKeepsTheOldFile_data() { peers(); }
    void cancelledReuploadKeepsTheOldFile()
    {
        REQUIRE_PEER_ROW(row);
        const Workspace work(*m_factory, *row, m_local.path());
        const QString old = work.localFile(QStringLiteral("old"), 300 * 1024);
        work.client->upload(old, work.remote(QStringLiteral("file")));

        Recorder recorder(1024 * 1024);
        const QString newer = work.localFile(QStringLiteral("new"), 24 * 1024 * 1024);
        QVERIFY_THROWS_EXCEPTION(TransferCancelled, work.client->upload(newer, work.remote(QStringLiteral("file")), recorder.control));

        QCOMPARE(work.stored(), QStringList{QStringLiteral("file")});
        const QString down = work.local + QStringLiteral("/down");
        work.client->download(work.remote(QStringLiteral("file")), down);
        QVERIFY(readFile(down) == readFile(old));
    }

    // A source that shrinks or grows while it is sent fails the upload, and the server keeps the
    // version it had: neither a mix of the two nor a short file takes the name.
    void changingSourceFailsTheUpload_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<qint64>("change"); // bytes the source gains (or loses) part-way
        for (const char *peer : {"vsftpd", "pyftpdlib", "sftp"}) {
            QTest::addRow("%s, shrinks", peer) << QString::fromLatin1(peer) << qint64(-23 * 1024 * 1024);
            QTest::addRow("%s, grows", peer) << QString::fromLatin1(peer) << qint64(1024 * 1024);
        }
    }
    void changingSourceFailsTheUpload()
    {
        REQUIRE_PEER_ROW(row);
        QFETCH(qint64, change);
        const Workspace work(*m_factory, *row, m_local.path());
        const QString old = work.localFile(QStringLiteral("old"), 300 * 1024);
        work.client->upload(old, work.remote(QStringLiteral("file")));

        const qint64 size = 24 * 1024 * 1024;
        const QString source = work.localFile(QStringLiteral("changing"), size);
        bool changed = false;
        TransferControl control([&](qint64 done, qint64) {
            if (changed || done < 2 * 1024 * 1024)
                return;
            changed = true;
            QVERIFY(QFile::resize(source, size + change));
        });
        const QString error = storageErrorOf([&] { work.client->upload(source, work.remote(QStringLiteral("file")), control); });
        QVERIFY(changed);
        QCOMPARE(error, QStringLiteral("The file changed while it was being uploaded"));

        QCOMPARE(work.stored(), QStringList{QStringLiteral("file")});
        const QString down = work.local + QStringLiteral("/down");
        work.client->download(work.remote(QStringLiteral("file")), down);
        QVERIFY(readFile(down) == readFile(old));
    }

    // A file and a folder of files take a new name; S3 and Azure copy and delete.
    void renames_data() { peers(); }
    void renames()
    {
        REQUIRE_PEER_ROW(row);
        const Workspace work(*m_factory, *row, m_local.path());
        const QString source = work.localFile(QStringLiteral("up"), 70 * 1024);
        work.client->upload(source, work.remote(QStringLiteral("a file")));
        work.client->rename(work.remote(QStringLiteral("a file")), work.remote(QStringLiteral("é renamed")));

        work.client->mkdir(work.remote(QStringLiteral("dir")));
        work.client->mkdir(work.remote(QStringLiteral("dir/sub")));
        work.client->upload(source, work.remote(QStringLiteral("dir/sub/inner")));
        work.client->rename(work.remote(QStringLiteral("dir")), work.remote(QStringLiteral("moved dir")));

        QCOMPARE(names(work.client->list(work.folder)), (QStringList{QStringLiteral("moved dir/"), QStringLiteral("é renamed")}));
        QCOMPARE(names(work.client->list(work.remote(QStringLiteral("moved dir/sub")))), QStringList{QStringLiteral("inner")});
        const QString back = work.local + QStringLiteral("/back");
        work.client->download(work.remote(QStringLiteral("moved dir/sub/inner")), back);
        QVERIFY(readFile(back) == readFile(source));
    }

    // A walk meets every folder before what it holds, with relative paths; a recursive delete takes
    // files, empty folders and nested ones.
    void walksAndRemovesTrees_data() { peers(); }
    void walksAndRemovesTrees()
    {
        REQUIRE_PEER_ROW(row);
        const Workspace work(*m_factory, *row, m_local.path());
        const QString source = work.localFile(QStringLiteral("up"), 10);
        const QString top = work.remote(QStringLiteral("tree"));
        work.client->mkdir(top);
        for (const char *folder : {"a b", "a b/ünï", "empty"})
            work.client->mkdir(top + QLatin1Char('/') + QString::fromUtf8(folder));
        for (const char *file : {"top.txt", "a b/one", "a b/ünï/two"})
            work.client->upload(source, top + QLatin1Char('/') + QString::fromUtf8(file));

        QStringList met;
        walkRemoteFolder(*work.client, top, [&](const TreeEntry &entry) {
            met.append((entry.isDir ? QStringLiteral("d ") : QStringLiteral("f ")) + entry.relative);
        });
        QCOMPARE(met, (QStringList{QStringLiteral("d a b"), QStringLiteral("d a b/ünï"), QStringLiteral("f a b/ünï/two"),
                                   QStringLiteral("f a b/one"), QStringLiteral("d empty"), QStringLiteral("f top.txt")}));

        // Bounded: a tree larger than the limit stops the walk with an error instead of going on.
        const auto limited = storageErrorOf([&] { walkRemoteFolder(*work.client, top, [](const TreeEntry &) {}, {3, 64}); });
        QCOMPARE(limited, QStringLiteral("The folder holds more than 3 entries"));
        const auto shallow = storageErrorOf([&] { walkRemoteFolder(*work.client, top, [](const TreeEntry &) {}, {100, 1}); });
        QCOMPARE(shallow, QStringLiteral("The folder is nested more than 1 levels deep"));

        removeRemoteFolder(*work.client, top);
        QCOMPARE(names(work.client->list(work.folder)), QStringList());
    }

    // A download continues the temporary file an interrupted one left: the bytes it holds are not
    // fetched again, and the result equals the source. Kept bytes longer than the file start over.
    void resumesDownloads_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<qint64>("kept"); // bytes of the kept temporary file; -1: none
        QTest::addColumn<bool>("keptIsForeign"); // bytes that are no prefix of the file
        for (const char *peer : {"vsftpd", "pyftpdlib", "sftp", "s3", "azure"}) {
            const QByteArray name(peer);
            QTest::newRow(name + " half") << QString::fromLatin1(peer) << qint64(600 * 1024) << false;
            QTest::newRow(name + " none") << QString::fromLatin1(peer) << qint64(-1) << false;
            QTest::newRow(name + " whole") << QString::fromLatin1(peer) << qint64(1024 * 1024 + 3) << false;
            QTest::newRow(name + " longer") << QString::fromLatin1(peer) << qint64(2 * 1024 * 1024) << true;
        }
    }
    void resumesDownloads()
    {
        REQUIRE_PEER_ROW(row);
        QFETCH(qint64, kept);
        QFETCH(bool, keptIsForeign);
        const Workspace work(*m_factory, *row, m_local.path());
        const qint64 size = 1024 * 1024 + 3;
        const QString source = work.localFile(QStringLiteral("up"), size);
        work.client->upload(source, work.remote(QStringLiteral("file")));
        const QString target = work.local + QStringLiteral("/down");
        const QString partial = work.local + QLatin1Char('/') + partialName(QStringLiteral("down"));
        if (kept >= 0)
            writeFile(partial, keptIsForeign ? randomBytes(kept) : readFile(source).left(kept));

        Recorder recorder;
        work.client->resumeDownload(work.remote(QStringLiteral("file")), target, recorder.control);
        QVERIFY(readFile(target) == readFile(source));
        const qint64 first = recorder.reports.first().first;
        QCOMPARE(first, keptIsForeign || kept < 0 ? 0 : kept); // counted from the kept bytes on
        QCOMPARE(recorder.reports.last(), Report(size, size));
        QCOMPARE(localEntries(work.local), (QStringList{QStringLiteral("down"), QStringLiteral("up")}));
        QCOMPARE(QFileInfo(target).permissions() & QFileDevice::ReadOther, QFileDevice::ReadOther); // not left owner-only
    }

    // The same for an upload to a file server: the part on the server is appended to.
    void resumesUploads_data()
    {
        QTest::addColumn<QString>("peer");
        for (const char *peer : {"vsftpd", "pyftpdlib", "sftp"})
            QTest::newRow(peer) << QString::fromLatin1(peer);
    }
    void resumesUploads()
    {
        REQUIRE_PEER_ROW(row);
        const Workspace work(*m_factory, *row, m_local.path());
        const qint64 size = 1024 * 1024 + 3;
        const QString source = work.localFile(QStringLiteral("up"), size);
        writeFile(work.local + QStringLiteral("/half"), readFile(source).left(size / 2));
        work.client->upload(work.local + QStringLiteral("/half"), work.remote(partialName(QStringLiteral("file"))));

        Recorder recorder;
        work.client->resumeUpload(source, work.remote(QStringLiteral("file")), recorder.control);
        QCOMPARE(recorder.reports.first().first, size / 2);
        const QString back = work.local + QStringLiteral("/back");
        work.client->download(work.remote(QStringLiteral("file")), back);
        QVERIFY(readFile(back) == readFile(source));
        QCOMPARE(work.stored(), QStringList{QStringLiteral("file")}); // the partial took the name
    }

    // Permission bits on the file servers; the object stores refuse plainly.
    void changesPermissions_data() { peers(); }
    void changesPermissions()
    {
        REQUIRE_PEER_ROW(row);
        const Workspace work(*m_factory, *row, m_local.path());
        work.client->upload(work.localFile(QStringLiteral("up"), 10), work.remote(QStringLiteral("f")));
        if (!work.onDisk) {
            QCOMPARE(storageErrorOf([&] { work.client->chmod(work.remote(QStringLiteral("f")), 0640); }),
                     QStringLiteral("This kind of site has no permissions to change"));
            return;
        }
        work.client->chmod(work.remote(QStringLiteral("f")), 0640);
        QCOMPARE(QFileInfo(*work.onDisk + work.remote(QStringLiteral("f"))).permissions() & 0x0777,
                 QFileDevice::Permissions(0x0640));
        // and the listing shows them: FTP's LIST lines, SFTP's attributes; pyftpdlib's MLSD lists
        // them only when asked beforehand (OPTS MLST), which the client leaves out (a longer line each).
        const QList<RemoteItem> items = work.client->list(work.folder);
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().mode, peer == QLatin1String("pyftpdlib") ? -1 : 0640);
    }

    // Every kind dates its entries.
    void listsModifiedDates_data() { peers(); }
    void listsModifiedDates()
    {
        REQUIRE_PEER_ROW(row);
        const Workspace work(*m_factory, *row, m_local.path());
        work.client->upload(work.localFile(QStringLiteral("up"), 10), work.remote(QStringLiteral("f")));
        const QList<RemoteItem> items = work.client->list(work.folder);
        QCOMPARE(items.size(), 1);
        QVERIFY(items.first().modified);
        // Within a day of now (LIST dates are the server's local time, minutes at best).
        QVERIFY2(qAbs(items.first().modified->secsTo(QDateTime::currentDateTimeUtc())) < 24 * 3600,
                 qPrintable(items.first().modified->toString(Qt::ISODate)));
    }

    // `put -r` and `get -r` carry a tree with empty folders, spaces and letters beyond ASCII both
    // ways; a symbolic link leading out of it is skipped and named. A tree that is there already
    // is merged into only when asked.
    void cliCopiesTrees_data() { peers(); }
    void cliCopiesTrees()
    {
        REQUIRE_PEER_ROW(row);
        const Workspace work(*m_factory, *row, m_local.path());
        const QString tree = work.local + QStringLiteral("/tree");
        for (const char *folder : {"a b/ünï", "empty", "a b/also empty"})
            QVERIFY(QDir().mkpath(tree + QLatin1Char('/') + QString::fromUtf8(folder)));
        for (const char *file : {"top.txt", "a b/one two", "a b/ünï/Ärger.bin"})
            writeFile(tree + QLatin1Char('/') + QString::fromUtf8(file), randomBytes(3000));
        QVERIFY(QFile::link(m_local.path(), tree + QStringLiteral("/outside")));
        QStringList expected = localTree(tree);
        expected.removeIf([](const QString &entry) { return entry.contains(QLatin1String("outside")); });

        const QString remote = work.remote(QStringLiteral("up tree"));
        Outcome put = runTesmor(*row, {QStringLiteral("put"), QStringLiteral("-r"), tree, remote});
        QCOMPARE(put.status, 0);
        QVERIFY2(put.err.contains(QLatin1String("skipped ")) && put.err.contains(QLatin1String("/outside")), qPrintable(put.err));

        const QString back = work.local + QStringLiteral("/back");
        const Outcome get = runTesmor(*row, {QStringLiteral("get"), QStringLiteral("-r"), remote, back});
        QVERIFY2(get.status == 0, qPrintable(get.err));
        QCOMPARE(localTree(back), expected);

        put = runTesmor(*row, {QStringLiteral("put"), QStringLiteral("-r"), tree, remote});
        QCOMPARE(put.status, 1);
        QVERIFY2(put.err.contains(QLatin1String("exists on the site")), qPrintable(put.err));
        put = runTesmor(*row, {QStringLiteral("put"), QStringLiteral("-r"), QStringLiteral("--skip-existing"), tree, remote});
        QVERIFY2(put.status == 0, qPrintable(put.err));
        QVERIFY2(put.err.contains(QLatin1String("top.txt: it exists")), qPrintable(put.err));
        QCOMPARE(runTesmor(*row, {QStringLiteral("get"), QStringLiteral("-r"), remote, back}).status, 1);
    }

    // mv, rm -r and chmod from the command line.
    void cliMovesRemovesAndChmods_data() { peers(); }
    void cliMovesRemovesAndChmods()
    {
        REQUIRE_PEER_ROW(row);
        const Workspace work(*m_factory, *row, m_local.path());
        const QString source = work.localFile(QStringLiteral("up"), 100);
        work.client->mkdir(work.remote(QStringLiteral("dir")));
        work.client->mkdir(work.remote(QStringLiteral("dir/empty")));
        work.client->upload(source, work.remote(QStringLiteral("dir/f")));
        work.client->upload(source, work.remote(QStringLiteral("g")));

        Outcome moved = runTesmor(*row, {QStringLiteral("mv"), work.remote(QStringLiteral("g")), work.remote(QStringLiteral("dir/f"))});
        QCOMPARE(moved.status, 1); // never onto an existing name
        QVERIFY2(moved.err.contains(QLatin1String("exists on the site")), qPrintable(moved.err));
        moved = runTesmor(*row, {QStringLiteral("mv"), work.remote(QStringLiteral("g")), work.remote(QStringLiteral("dir/g 2"))});
        QVERIFY2(moved.status == 0, qPrintable(moved.err));
        QCOMPARE(names(work.client->list(work.remote(QStringLiteral("dir")))),
                 (QStringList{QStringLiteral("empty/"), QStringLiteral("f"), QStringLiteral("g 2")}));

        const Outcome chmod = runTesmor(*row, {QStringLiteral("chmod"), QStringLiteral("600"), work.remote(QStringLiteral("dir/f"))});
        if (work.onDisk) {
            QVERIFY2(chmod.status == 0, qPrintable(chmod.err));
            QCOMPARE(QFileInfo(*work.onDisk + work.remote(QStringLiteral("dir/f"))).permissions() & 0x0777,
                     QFileDevice::Permissions(0x0600));
        } else {
            QCOMPARE(chmod.status, 1);
            QVERIFY2(chmod.err.contains(QLatin1String("no permissions to change")), qPrintable(chmod.err));
        }
        QCOMPARE(runTesmor(*row, {QStringLiteral("chmod"), QStringLiteral("rw"), work.remote(QStringLiteral("dir/f"))}).status, 2);

        const Outcome removed = runTesmor(*row, {QStringLiteral("rm"), QStringLiteral("-r"), work.remote(QStringLiteral("dir"))});
        QVERIFY2(removed.status == 0, qPrintable(removed.err));
        QCOMPARE(names(work.client->list(work.folder)), QStringList());
    }

    // A download killed midway keeps its temporary file, and `get --continue` completes it: the
    // result equals the source byte for byte. On the file servers the same holds for uploads.
    void cliContinuesKilledTransfers_data() { peers(); }
    void cliContinuesKilledTransfers()
    {
        REQUIRE_PEER_ROW(row);
        const Workspace work(*m_factory, *row, m_local.path());
        const qint64 size = 96 * 1024 * 1024;
        const QString source = work.localFile(QStringLiteral("big"), size);
        work.client->upload(source, work.remote(QStringLiteral("big")));

        const QString down = work.local + QStringLiteral("/down");
        QVERIFY(QDir().mkpath(down));
        const auto partialIn = [](const QString &folder, const QString &name) {
            return [folder, name]() -> qint64 {
                const QFileInfoList found = QDir(folder).entryInfoList({QLatin1Char('.') + name + QStringLiteral(".part-*")},
                                                                       QDir::Files | QDir::Hidden);
                return found.isEmpty() ? -1 : found.first().size();
            };
        };
        QProcess get;
        startTesmor(get, *row, {QStringLiteral("get"), work.remote(QStringLiteral("big")), down + QStringLiteral("/big")});
        const qint64 kept = killMidway(get, partialIn(down, QStringLiteral("big")));
        QVERIFY2(kept > 0 && kept < size, qPrintable(QString::number(kept)));
        QCOMPARE(partialIn(down, QStringLiteral("big"))() >= kept, true); // left behind by the kill
        const Outcome resumed = runTesmor(*row, {QStringLiteral("get"), QStringLiteral("--continue"),
                                                 work.remote(QStringLiteral("big")), down + QStringLiteral("/big")});
        QVERIFY2(resumed.status == 0, qPrintable(resumed.err));
        QVERIFY(readFile(down + QStringLiteral("/big")) == readFile(source));
        QCOMPARE(localEntries(down), QStringList{QStringLiteral("big")});

        if (!work.onDisk)
            return; // the object stores keep no part of an upload to continue
        QProcess put;
        startTesmor(put, *row, {QStringLiteral("put"), source, work.remote(QStringLiteral("up"))});
        const qint64 sent = killMidway(put, partialIn(*work.onDisk + work.folder, QStringLiteral("up")));
        QVERIFY2(sent > 0 && sent < size, qPrintable(QString::number(sent)));
        const Outcome continued = runTesmor(*row, {QStringLiteral("put"), QStringLiteral("--continue"), source,
                                                   work.remote(QStringLiteral("up"))});
        QVERIFY2(continued.status == 0, qPrintable(continued.err));
        QCOMPARE(work.stored(), (QStringList{QStringLiteral("big"), QStringLiteral("up")}));
        const QString back = work.local + QStringLiteral("/back");
        work.client->download(work.remote(QStringLiteral("up")), back);
        QVERIFY(readFile(back) == readFile(source));
    }

    // A download that fills the local disk names the local error, not the server's answer to
    // the transfer cut short, and leaves no partial file.
    void fullDiskNamesTheLocalError_data()
    {
        QTest::addColumn<QString>("peer");
        for (const char *peer : {"vsftpd", "pyftpdlib", "sftp", "s3", "azure"})
            QTest::newRow(peer) << QString::fromLatin1(peer);
    }
    void fullDiskNamesTheLocalError()
    {
        REQUIRE_PEER_ROW(row);
        if (::geteuid() != 0)
            QSKIP("mounting a small file system needs root");
        const Workspace work(*m_factory, *row, m_local.path());
        work.client->upload(work.localFile(QStringLiteral("big"), 4 * 1024 * 1024), work.remote(QStringLiteral("big")));

        const QString small = work.local + QStringLiteral("/small");
        QVERIFY(QDir().mkpath(small));
        QProcess mount;
        mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                              QStringLiteral("size=1m"), QStringLiteral("tmpfs"), small});
        QVERIFY(mount.waitForFinished() && mount.exitCode() == 0);
        const auto unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {small}); });

        QString error = QStringLiteral("no error");
        try {
            work.client->download(work.remote(QStringLiteral("big")), small + QStringLiteral("/big"));
        } catch (const std::exception &failure) {
            error = QString::fromUtf8(failure.what());
        }
        QVERIFY2(error.contains(QLatin1String("No space left on device")), qPrintable(error));
        QCOMPARE(localEntries(small), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestTransfers)
#include "tst_transfers.moc"

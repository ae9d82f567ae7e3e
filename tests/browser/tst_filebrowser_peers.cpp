// The browser model against the real servers scripts/test starts: every kind of site is
// connected, browsed, written to, read from and cancelled on through the model's own operations.
#include "browser/FileBrowserModel.h"
#include "browser/FileBrowserWindow.h"
#include "crypto/VaultKey.h"
#include "storage/SiteStore.h"
#include "support/Peers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tesmor;

namespace {

QByteArray randomBytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(data.data()), size / 4);
    return data;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(data), data.size());
}

const RemoteItem *findRemote(const FileBrowserModel &model, const QString &name)
{
    for (const RemoteItem &item : model.remoteItems()) {
        if (item.name == name)
            return &item;
    }
    return nullptr;
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// A file the upload reads while the test decides how much more comes: the transfer stays
// running for as long as the test wishes.
class PacedSource {
public:
    explicit PacedSource(const QString &path) : m_path(path)
    {
        ::mkfifo(QFile::encodeName(path).constData(), 0600);
        m_writer = std::thread([this] {
            const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY);
            const QByteArray chunk = randomBytes(1 << 20);
            (void)!::write(fd, chunk.constData(), size_t(chunk.size()));
            m_more.acquire();
            (void)!::write(fd, chunk.constData(), size_t(chunk.size())); // the reader may be gone: EPIPE
            ::close(fd);
        });
    }
    ~PacedSource()
    {
        finish();
        m_writer.join();
    }
    void finish()
    {
        if (!m_finished) {
            m_finished = true;
            m_more.release();
        }
    }

private:
    QString m_path;
    QSemaphore m_more;
    bool m_finished = false;
    std::thread m_writer;
};

} // namespace

class TestFileBrowserPeers : public QObject {
    Q_OBJECT

    struct Peer {
        StorageSite site;
        QString folder; // where the test writes: a folder (object stores: a bucket) of the start listing
        bool streams;   // uploads read the file as they go (no size needed up front)
    };

    std::optional<Peer> peer(const QString &name)
    {
        StorageSite site;
        const auto required = [](const char *variable) { return qEnvironmentVariable(variable); };
        if (name == QLatin1String("vsftpd") || name == QLatin1String("pyftpdlib")) {
            const QByteArray prefix = "TESMOR_" + name.toUpper().toLatin1();
            if (qEnvironmentVariable(prefix + "_PORT").isEmpty())
                return std::nullopt;
            site = StorageSite::blank(StorageKind::ftp);
            site.host = QStringLiteral("127.0.0.1");
            site.port = qEnvironmentVariableIntValue(prefix + "_PORT");
            site.username = required(prefix + "_USER");
            site.secret = required(prefix + "_PASS");
            return Peer{site, QString(), true};
        }
        if (name == QLatin1String("sftp")) {
            if (required("TESMOR_SSHD_PORT").isEmpty())
                return std::nullopt;
            site = StorageSite::blank(StorageKind::sftp);
            site.host = QStringLiteral("127.0.0.1");
            site.port = qEnvironmentVariableIntValue("TESMOR_SSHD_PORT");
            site.username = required("TESMOR_SSHD_USER");
            site.secret = required("TESMOR_SSHD_PASS");
            site.initialPath = required("TESMOR_SSHD_ROOT");
            return Peer{site, QString(), true};
        }
        if (name == QLatin1String("s3")) {
            if (required("TESMOR_S3_ENDPOINT").isEmpty())
                return std::nullopt;
            site = StorageSite::blank(StorageKind::s3);
            site.host = required("TESMOR_S3_ENDPOINT");
            site.region = QStringLiteral("us-east-1");
            site.username = required("TESMOR_S3_ACCESS_KEY");
            site.secret = required("TESMOR_S3_SECRET_KEY");
            return Peer{site, required("TESMOR_S3_BUCKET"), false};
        }
        if (required("TESMOR_AZURE_ENDPOINT").isEmpty())
            return std::nullopt;
        site = StorageSite::blank(StorageKind::azure);
        site.host = required("TESMOR_AZURE_ENDPOINT");
        site.username = required("TESMOR_AZURE_ACCOUNT");
        site.secret = required("TESMOR_AZURE_KEY");
        return Peer{site, required("TESMOR_AZURE_CONTAINER"), false};
    }

private Q_SLOTS:
    void initTestCase()
    {
        std::signal(SIGPIPE, SIG_IGN); // the paced source writes on after a cancelled upload closed it
    }

    void browseTransferAndCancel_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : {"vsftpd", "pyftpdlib", "sftp", "s3", "azure"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void browseTransferAndCancel()
    {
        QFETCH(QString, name);
        TESMOR_REQUIRE_PEER("TESMOR_TEST_CA", caFile);
        const std::optional<Peer> peer = this->peer(name);
        if (!peer) {
            if (qEnvironmentVariableIntValue("TESMOR_REQUIRE_PEERS"))
                QFAIL("the peer is not running: run the tests through scripts/test");
            QSKIP("the peer is not running");
        }
        QTemporaryDir data;
        QTemporaryDir local;
        const VaultKey key = VaultKey::generate();
        SiteStore sites(data.path(), [key] { return std::optional<VaultKey>(key); });
        FileBrowserModel model(sites, factoryClients({data.path(), caFile, {}}), local.path());
        // A new SSH server is shown before anything is sent: its fingerprint is the peer's.
        QString askedFingerprint;
        connect(&model, &FileBrowserModel::hostKeyQuestionChanged, this, [&] {
            if (model.hostKeyQuestion()) {
                askedFingerprint = model.hostKeyQuestion()->key.sha256Fingerprint;
                model.answerHostKey(true);
            }
        });

        StorageSite site = peer->site;
        site.name = QStringLiteral("Peer ") + name;
        model.selectSite(site);
        QCoro::waitFor(model.connectSite());
        QVERIFY2(model.isConnected(), qPrintable(model.status()));
        QCOMPARE(model.status(), QStringLiteral("Connected to ") + site.name);
        if (name == QLatin1String("sftp"))
            QCOMPARE(askedFingerprint, qEnvironmentVariable("TESMOR_SSHD_FINGERPRINT"));
        if (!peer->folder.isEmpty()) { // the bucket or container, as a folder of the account
            const RemoteItem *bucket = findRemote(model, peer->folder);
            QVERIFY2(bucket, qPrintable(model.status()));
            QCoro::waitFor(model.openRemote(*bucket));
        }

        // A folder of this run, opened.
        const QString folder = QStringLiteral("browser-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        QCoro::waitFor(model.mkdirRemote(folder));
        const RemoteItem *made = findRemote(model, folder);
        QVERIFY2(made && made->isDir, qPrintable(model.status()));
        QCoro::waitFor(model.openRemote(*made));
        QCOMPARE(model.status(), QStringLiteral("0 items"));

        // Upload, then download with progress reported.
        const QByteArray small = randomBytes(300 * 1024);
        writeFile(local.filePath(QStringLiteral("small.bin")), small);
        QCoro::waitFor(model.upload(FileBrowserModel::localItemsAt({local.filePath(QStringLiteral("small.bin"))})));
        QCOMPARE(model.jobs().first().job.status, QStringLiteral("Uploaded"));
        const RemoteItem *uploaded = findRemote(model, QStringLiteral("small.bin"));
        QVERIFY(uploaded);
        QDir(local.path()).mkdir(QStringLiteral("down"));
        model.openLocal(FileBrowserModel::localItemsAt({local.filePath(QStringLiteral("down"))}).first());
        QCoro::waitFor(model.download({*uploaded}));
        QCOMPARE(model.jobs().first().job.status, QStringLiteral("Downloaded"));
        // The count the client reported last.
        QCOMPARE(model.jobs().first().bytesDone, small.size());
        QCOMPARE(model.jobs().first().bytesTotal, small.size());
        QCOMPARE(readAll(local.filePath(QStringLiteral("down/small.bin"))), small);

        // Cancelling a large download leaves nothing in the local folder.
        const QByteArray large = randomBytes(48 << 20);
        writeFile(local.filePath(QStringLiteral("large.bin")), large);
        QCoro::waitFor(model.upload(FileBrowserModel::localItemsAt({local.filePath(QStringLiteral("large.bin"))})));
        QCOMPARE(model.jobs().first().job.status, QStringLiteral("Uploaded"));
        QMetaObject::Connection cancelAtFirstReport = connect(&model, &FileBrowserModel::jobChanged, this, [&](const QUuid &id) {
            if (model.jobs().first().bytesDone > 0)
                model.cancelJob(id);
        });
        QCoro::waitFor(model.download({*findRemote(model, QStringLiteral("large.bin"))}));
        QCOMPARE(model.jobs().first().job.status, QStringLiteral("Cancelled"));
        QCOMPARE(entries(local.filePath(QStringLiteral("down"))), QStringList{"small.bin"});

        // Cancelling a running upload leaves no object behind; meanwhile listing answers.
        if (peer->streams) {
            disconnect(cancelAtFirstReport);
            PacedSource source(local.filePath(QStringLiteral("paced.bin")));
            QCoro::Task<> upload = model.upload(FileBrowserModel::localItemsAt({local.filePath(QStringLiteral("paced.bin"))}));
            QTRY_VERIFY(model.jobs().first().bytesDone > 0);
            QCoro::waitFor(model.reloadRemote());
            QVERIFY2(!model.jobs().first().job.done, "the listing waited for the transfer");
            model.cancelJob(model.jobs().first().job.id);
            source.finish();
            QCoro::waitFor(std::move(upload));
        } else {
            QCoro::waitFor(model.upload(FileBrowserModel::localItemsAt({local.filePath(QStringLiteral("large.bin"))})));
        }
        QCOMPARE(model.jobs().first().job.status, QStringLiteral("Cancelled"));
        QVERIFY(!findRemote(model, QStringLiteral("paced.bin")));
        QCOMPARE(findRemote(model, QStringLiteral("large.bin"))->size, large.size()); // the earlier copy stays whole
        disconnect(cancelAtFirstReport);

        // Delete the files, then the folder from its parent.
        QCoro::waitFor(model.deleteRemote(model.remoteItems()));
        QCOMPARE(model.status(), QStringLiteral("0 items"));
        QCoro::waitFor(model.remoteUp());
        QCoro::waitFor(model.deleteRemote({*findRemote(model, folder)}));
        QVERIFY2(!findRemote(model, folder), qPrintable(model.status()));

        QCoro::waitFor(model.disconnectSite());
        QCOMPARE(model.status(), QStringLiteral("Disconnected"));
    }
};

QTEST_GUILESS_MAIN(TestFileBrowserPeers)
#include "tst_filebrowser_peers.moc"

// The browser model against the real servers scripts/test starts: every kind of site is
// connected, browsed, written to, read from and cancelled on through the model's own operations.
#include "browser/FileBrowserModel.h"
#include "browser/FileBrowserWindow.h"
#include "crypto/VaultKey.h"
#include "storage/SiteStore.h"
#include "storage/StorageFactory.h"
#include "support/Peers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QMap>
#include <QSignalSpy>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <sys/stat.h>

#include <cstdio>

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

// Every folder and file below `root` by its path under it, files with their bytes.
QMap<QString, QByteArray> treeOf(const QString &root)
{
    QMap<QString, QByteArray> found;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        found.insert(QDir(root).relativeFilePath(info.filePath()), info.isDir() ? QByteArray("<folder>") : readAll(info.filePath()));
    }
    return found;
}

// Where a held transfer stops: the test lets it go on (or cancels it) once it has looked around.
struct Gate {
    std::atomic<bool> holding{false};
    QSemaphore reached;
    QSemaphore release;
};

// A real client whose transfers, while the gate holds, stop at their first report of moved bytes
// until the test releases them; everything else goes straight through.
class HeldClient final : public StorageClient {
public:
    HeldClient(std::shared_ptr<StorageClient> real, Gate &gate) : m_real(std::move(real)), m_gate(gate) {}

    void connect() override { m_real->connect(); }
    void disconnect() noexcept override { m_real->disconnect(); }
    QList<RemoteItem> list(const QString &path) override { return m_real->list(path); }
    void download(const QString &remotePath, const QString &localPath, const TransferControl &control) override
    {
        bool held = false;
        const TransferControl inner([&](qint64 done, qint64 total) { report(control, held, done, total); });
        m_real->download(remotePath, localPath, inner);
    }
    void upload(const QString &localPath, const QString &remotePath, const TransferControl &control) override
    {
        bool held = false;
        const TransferControl inner([&](qint64 done, qint64 total) { report(control, held, done, total); });
        m_real->upload(localPath, remotePath, inner);
    }
    void remove(const QString &path, bool isDir) override { m_real->remove(path, isDir); }
    void mkdir(const QString &path) override { m_real->mkdir(path); }
    void rename(const QString &from, const QString &to) override { m_real->rename(from, to); }
    void chmod(const QString &path, int mode) override { m_real->chmod(path, mode); }
    QThreadPool *worker() override { return m_real->worker(); }

private:
    // Passes the report on (a cancel of the model's job throws here, inside the real client).
    void report(const TransferControl &outer, bool &held, qint64 done, qint64 total)
    {
        outer.progress(done, total);
        if (done > 0 && !held && m_gate.holding) {
            held = true;
            m_gate.reached.release();
            m_gate.release.acquire();
            outer.checkCancelled();
        }
    }

    std::shared_ptr<StorageClient> m_real;
    Gate &m_gate;
};

// A model over a data root and a local folder of its own that trusts every new server key (the
// last one asked about is kept); `wrap`, when set, puts each client it makes behind another.
struct Browsing {
    explicit Browsing(const QString &caFile) : environment{data.path(), caFile, {}, {}, {}}, real(factoryClients(environment))
    {
        QObject::connect(&model, &FileBrowserModel::hostKeyQuestionChanged, &model, [this] {
            if (model.hostKeyQuestion()) {
                askedFingerprint = model.hostKeyQuestion()->key.sha256Fingerprint;
                model.answerHostKey(true);
            }
        });
    }

    QTemporaryDir data;
    QTemporaryDir local;
    VaultKey key = VaultKey::generate();
    SiteStore sites{data.path(), [this] { return std::optional<VaultKey>(key); }};
    StorageFactory::Environment environment;
    FileBrowserModel::ClientMaker real;
    using Wrap = std::function<std::shared_ptr<StorageClient>(std::shared_ptr<StorageClient>)>;
    Wrap wrap;
    FileBrowserModel model{sites,
                           [this](const StorageSite &site, HostKeyApproval approve, LoginPrompt askLogin) {
                               std::shared_ptr<StorageClient> client = real(site, std::move(approve), std::move(askLogin));
                               return wrap ? wrap(std::move(client)) : client;
                           },
                           local.path()};
    QString askedFingerprint;
    StorageSite site; // the one connected to
};

} // namespace

class TestFileBrowserPeers : public QObject {
    Q_OBJECT

    struct Peer {
        StorageSite site;
        QString folder; // where the test writes: a folder (object stores: a bucket) of the start listing
    };

    std::optional<Peer> peer(const QString &name)
    {
        StorageSite site;
        const auto required = [](const char *variable) { return qEnvironmentVariable(variable); };
        if (name == QLatin1String("vsftpd") || name == QLatin1String("pyftpdlib") || name == QLatin1String("vsftpd-tls")) {
            const bool tls = name == QLatin1String("vsftpd-tls");
            const QByteArray prefix = "TESMOR_" + name.section(QLatin1Char('-'), 0, 0).toUpper().toLatin1();
            const QByteArray port = tls ? prefix + "_EXPLICIT_PORT" : prefix + "_PORT";
            if (qEnvironmentVariable(port).isEmpty())
                return std::nullopt;
            site = StorageSite::blank(StorageKind::ftp);
            site.host = QStringLiteral("127.0.0.1");
            site.port = qEnvironmentVariableIntValue(port);
            site.username = required(prefix + "_USER");
            site.secret = required(prefix + "_PASS");
            site.tls = tls ? TlsMode::explicitTls : TlsMode::none;
            return Peer{site, QString()};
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
            return Peer{site, QString()};
        }
        if (name == QLatin1String("s3")) {
            if (required("TESMOR_S3_ENDPOINT").isEmpty())
                return std::nullopt;
            site = StorageSite::blank(StorageKind::s3);
            site.host = required("TESMOR_S3_ENDPOINT");
            site.region = QStringLiteral("us-east-1");
            site.username = required("TESMOR_S3_ACCESS_KEY");
            site.secret = required("TESMOR_S3_SECRET_KEY");
            return Peer{site, required("TESMOR_S3_BUCKET")};
        }
        if (required("TESMOR_AZURE_ENDPOINT").isEmpty())
            return std::nullopt;
        site = StorageSite::blank(StorageKind::azure);
        site.host = required("TESMOR_AZURE_ENDPOINT");
        site.username = required("TESMOR_AZURE_ACCOUNT");
        site.secret = required("TESMOR_AZURE_KEY");
        return Peer{site, required("TESMOR_AZURE_CONTAINER")};
    }

    // Sets `browsing` to a model connected to the peer the row names (as the site "Peer <name>")
    // inside a new folder of this run, its name in `folder`; `wrap`, when set, puts each client
    // behind another. Leaves it null when the peer is missing (the test then fails under
    // scripts/test, else it is skipped) or connecting failed.
    void enterRunFolder(std::unique_ptr<Browsing> &browsing, QString &folder, Browsing::Wrap wrap = {})
    {
        QFETCH(QString, name);
        TESMOR_REQUIRE_PEER("TESMOR_TEST_CA", caFile);
        const std::optional<Peer> peer = this->peer(name);
        if (!peer) {
            if (qEnvironmentVariableIntValue("TESMOR_REQUIRE_PEERS"))
                QFAIL("the peer is not running: run the tests through scripts/test");
            QSKIP("the peer is not running");
        }
        auto made = std::make_unique<Browsing>(caFile);
        made->wrap = std::move(wrap);
        made->site = peer->site;
        made->site.name = QStringLiteral("Peer ") + name;
        FileBrowserModel &model = made->model;
        model.selectSite(made->site);
        QCoro::waitFor(model.connectSite());
        QVERIFY2(model.isConnected(), qPrintable(model.status()));
        QCOMPARE(model.status(), QStringLiteral("Connected to ") + made->site.name);
        if (!peer->folder.isEmpty()) { // the bucket or container, as a folder of the account
            const RemoteItem *bucket = findRemote(model, peer->folder);
            QVERIFY2(bucket, qPrintable(model.status()));
            QCoro::waitFor(model.openRemote(*bucket));
        }
        folder = QStringLiteral("browser-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        QCoro::waitFor(model.mkdirRemote(folder));
        const RemoteItem *opened = findRemote(model, folder);
        QVERIFY2(opened && opened->isDir, qPrintable(model.status()));
        QCoro::waitFor(model.openRemote(*opened));
        QCOMPARE(model.status(), QStringLiteral("0 items"));
        browsing = std::move(made);
    }

private Q_SLOTS:
    // An SFTP site without a starting folder starts in the user's home, shown as the absolute path
    // it is, not as ".".
    void sftpStartsInTheHomeShownAsItsPath()
    {
        TESMOR_REQUIRE_PEER("TESMOR_TEST_CA", caFile);
        TESMOR_REQUIRE_PEER("TESMOR_SSHD_ROOT", root);
        std::optional<Peer> peer = this->peer(QStringLiteral("sftp"));
        QVERIFY(peer);
        peer->site.initialPath.clear();
        Browsing browsing(caFile);
        FileBrowserModel &model = browsing.model;
        model.selectSite(peer->site);
        QCoro::waitFor(model.connectSite());
        QVERIFY2(model.isConnected(), qPrintable(model.status()));
        // The run's folder lies in the user's home.
        const QString home = QFileInfo(QDir(root).canonicalPath()).path();
        QCOMPARE(model.remotePath(), home);
        QVERIFY(findRemote(model, QFileInfo(root).fileName()));
        QCoro::waitFor(model.remoteUp());
        QCOMPARE(model.remotePath(), QFileInfo(home).path());
    }

    // An FTP server whose certificate fails the check is put to the user, once: refused, nothing
    // is kept; trusted, the certificate is pinned in the data root and the next connection asks
    // nothing.
    void untrustedCertificateIsAskedAboutOnce()
    {
        TESMOR_REQUIRE_PEER("TESMOR_TEST_CA", caFile);
        TESMOR_REQUIRE_PEER("TESMOR_VSFTPD_SELFSIGNED_PORT", port);
        std::optional<Peer> peer = this->peer(QStringLiteral("vsftpd"));
        QVERIFY(peer);
        StorageSite site = peer->site;
        site.name = QStringLiteral("Self-signed");
        site.port = port.toLongLong();
        site.tls = TlsMode::explicitTls;
        QTemporaryDir data;
        QTemporaryDir local;
        const VaultKey key = VaultKey::generate();
        SiteStore sites(data.path(), [key] { return std::optional<VaultKey>(key); });
        FileBrowserModel model(sites, factoryClients({data.path(), caFile, {}, {}, {}}), local.path());
        QList<HostKeyQuestion> asked;
        bool trust = false;
        connect(&model, &FileBrowserModel::hostKeyQuestionChanged, this, [&] {
            if (model.hostKeyQuestion()) {
                asked.append(*model.hostKeyQuestion());
                model.answerHostKey(trust);
            }
        });
        const QString pins = data.filePath(QStringLiteral("trusted_certificates"));

        model.selectSite(site);
        QCoro::waitFor(model.connectSite());
        QVERIFY(!model.isConnected());
        QVERIFY2(model.status().contains(QStringLiteral("was not trusted")), qPrintable(model.status()));
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().siteName, site.name);
        QVERIFY(asked.first().key.certificate);
        QCOMPARE(asked.first().key.certificate->problem, QStringLiteral("self-signed certificate"));
        QVERIFY(!QFile::exists(pins));

        trust = true;
        QCoro::waitFor(model.connectSite());
        QVERIFY2(model.isConnected(), qPrintable(model.status()));
        QVERIFY(!model.isConnectionUnencrypted());
        QCOMPARE(asked.size(), 2);
        QVERIFY(QFile(pins).size() > 0);
        QCoro::waitFor(model.disconnectSite());

        QCoro::waitFor(model.connectSite());
        QVERIFY2(model.isConnected(), qPrintable(model.status()));
        QCOMPARE(asked.size(), 2);
        QCoro::waitFor(model.disconnectSite());
    }

    void browseTransferAndCancel_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : {"vsftpd", "vsftpd-tls", "pyftpdlib", "sftp", "s3", "azure"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void browseTransferAndCancel()
    {
        QFETCH(QString, name);
        Gate gate; // outlives the clients that hold it
        std::unique_ptr<Browsing> browsing;
        QString folder;
        enterRunFolder(browsing, folder, [&gate](std::shared_ptr<StorageClient> client) { return std::make_shared<HeldClient>(std::move(client), gate); });
        if (!browsing)
            return;
        FileBrowserModel &model = browsing->model;
        const QTemporaryDir &local = browsing->local;
        const StorageSite &site = browsing->site;
        // A new SSH server is shown before anything is sent: its fingerprint is the peer's.
        if (name == QLatin1String("sftp"))
            QCOMPARE(browsing->askedFingerprint, qEnvironmentVariable("TESMOR_SSHD_FINGERPRINT"));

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

        // Permission bits where the site has them: listed, and changed through the model.
        const bool fileServer = site.kind == StorageKind::ftp || site.kind == StorageKind::sftp;
        QCOMPARE(model.hasPermissions(), fileServer);
        if (fileServer) {
            QCoro::waitFor(model.chmodRemote({*findRemote(model, QStringLiteral("small.bin"))}, 0640));
            QCOMPARE(model.status(), QStringLiteral("Permissions of “small.bin” set to rw-r-----"));
            // pyftpdlib's MLSD leaves the bits out unless asked for them beforehand.
            QCOMPARE(findRemote(model, QStringLiteral("small.bin"))->mode, name == QLatin1String("pyftpdlib") ? -1 : 0640);
        } else {
            QCOMPARE(findRemote(model, QStringLiteral("small.bin"))->mode, -1);
        }

        // A large upload held part-way: the listing answers meanwhile; a cancel leaves no object.
        const QByteArray large = randomBytes(6 << 20);
        writeFile(local.filePath(QStringLiteral("large.bin")), large);
        gate.holding = true;
        QCoro::Task<> upload = model.upload(FileBrowserModel::localItemsAt({local.filePath(QStringLiteral("large.bin"))}));
        QVERIFY(QTest::qWaitFor([&] { return gate.reached.tryAcquire(); }, 60'000));
        QCoro::waitFor(model.reloadRemote()); // would wait for ever behind the held transfer
        QVERIFY(findRemote(model, QStringLiteral("small.bin")));
        QVERIFY(!model.jobs().first().job.done);
        model.cancelJob(model.jobs().first().job.id);
        gate.release.release();
        QCoro::waitFor(std::move(upload));
        QCOMPARE(model.jobs().first().job.status, QStringLiteral("Cancelled"));
        QVERIFY2(!findRemote(model, QStringLiteral("large.bin")), qPrintable(model.status()));

        // The same file whole; then a download of it held and cancelled leaves nothing locally.
        gate.holding = false;
        QCoro::waitFor(model.upload(FileBrowserModel::localItemsAt({local.filePath(QStringLiteral("large.bin"))})));
        QCOMPARE(model.jobs().first().job.status, QStringLiteral("Uploaded"));
        QCOMPARE(findRemote(model, QStringLiteral("large.bin"))->size, large.size());
        gate.holding = true;
        QCoro::Task<> download = model.download({*findRemote(model, QStringLiteral("large.bin"))});
        QVERIFY(QTest::qWaitFor([&] { return gate.reached.tryAcquire(); }, 60'000));
        model.cancelJob(model.jobs().first().job.id);
        gate.release.release();
        QCoro::waitFor(std::move(download));
        QCOMPARE(model.jobs().first().job.status, QStringLiteral("Cancelled"));
        QCOMPARE(entries(local.filePath(QStringLiteral("down"))), QStringList{"small.bin"});
        gate.holding = false;

        // A tree with an empty folder, spaces and other scripts goes up as one job and comes back
        // whole; renamed on the site (object stores copy it), then deleted with all it holds.
        const QString tree = local.filePath(QStringLiteral("tree ü"));
        QVERIFY(QDir().mkpath(tree + QStringLiteral("/empty")));
        QVERIFY(QDir().mkpath(tree + QStringLiteral("/sub dir/ünï")));
        writeFile(tree + QStringLiteral("/a b.txt"), "one");
        writeFile(tree + QStringLiteral("/sub dir/ünï/çødé.bin"), randomBytes(70 * 1024));
        QCoro::waitFor(model.upload(FileBrowserModel::localItemsAt({tree})));
        QCOMPARE(model.jobs().first().job.status, QStringLiteral("Uploaded 2 files"));
        const RemoteItem *sent = findRemote(model, QStringLiteral("tree ü"));
        QVERIFY2(sent && sent->isDir, qPrintable(model.status()));
        QCoro::waitFor(model.renameRemote(*sent, QStringLiteral("small.bin")));
        QCOMPARE(model.status(), QStringLiteral("“small.bin” already exists here; nothing was renamed"));
        QCoro::waitFor(model.renameRemote(*findRemote(model, QStringLiteral("tree ü")), QStringLiteral("tree renamed")));
        QCOMPARE(model.status(), QStringLiteral("Renamed “tree ü” to “tree renamed”"));
        QVERIFY(!findRemote(model, QStringLiteral("tree ü")));
        QVERIFY(findRemote(model, QStringLiteral("tree renamed")));
        QVERIFY(QDir(local.path()).mkdir(QStringLiteral("back")));
        model.openLocal(FileBrowserModel::localItemsAt({local.filePath(QStringLiteral("back"))}).first());
        QCoro::waitFor(model.download({*findRemote(model, QStringLiteral("tree renamed"))}));
        QCOMPARE(model.jobs().first().job.status, QStringLiteral("Downloaded 2 files"));
        QCOMPARE(treeOf(local.filePath(QStringLiteral("back/tree renamed"))), treeOf(tree));
        QSignalSpy asked(&model, &FileBrowserModel::deleteConfirmationAsked);
        QCoro::waitFor(model.requestDelete({*findRemote(model, QStringLiteral("tree renamed"))}));
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().first().toString(), QStringLiteral("Delete 2 files and 4 folders from ") + site.name + QLatin1Char('?'));
        QCoro::waitFor(model.deleteRemote(asked.first().last().value<QList<RemoteItem>>()));
        QVERIFY2(!findRemote(model, QStringLiteral("tree renamed")), qPrintable(model.status()));

        // Delete the files, then the folder from its parent.
        QCoro::waitFor(model.deleteRemote(model.remoteItems()));
        QCOMPARE(model.status(), QStringLiteral("0 items"));
        QCoro::waitFor(model.remoteUp());
        QCoro::waitFor(model.deleteRemote({*findRemote(model, folder)}));
        QVERIFY2(!findRemote(model, folder), qPrintable(model.status()));

        QCoro::waitFor(model.disconnectSite());
        QCOMPARE(model.status(), QStringLiteral("Disconnected"));
    }

    void editSavedByRenameReachesTheServer_data() { browseTransferAndCancel_data(); }
    // A remote file opened for editing: its copy lies where only the user can reach it, an editor's
    // save by writing a new file and renaming it over the copy reaches the server whole, and
    // leaving the site removes the copy.
    void editSavedByRenameReachesTheServer()
    {
        std::unique_ptr<Browsing> browsing;
        QString folder;
        enterRunFolder(browsing, folder);
        if (!browsing)
            return;
        FileBrowserModel &model = browsing->model;
        const StorageSite &site = browsing->site;
        const QString original = browsing->local.filePath(QStringLiteral("notes.txt"));
        writeFile(original, "first draft\n");
        QCoro::waitFor(model.upload(FileBrowserModel::localItemsAt({original})));
        const RemoteItem *remote = findRemote(model, QStringLiteral("notes.txt"));
        QVERIFY2(remote, qPrintable(model.status()));
        const QString remotePath = remote->path;

        QSignalSpy opened(&model, &FileBrowserModel::openFileRequested);
        QCoro::waitFor(model.editRemote(*remote));
        QVERIFY2(opened.size() == 1, qPrintable(model.status()));
        const QString copy = opened.first().first().toString();
        QCOMPARE(QFileInfo(copy).fileName(), QStringLiteral("notes.txt"));
        QCOMPARE(readAll(copy), QByteArray("first draft\n"));
        const QString temp = QDir::tempPath();
        QVERIFY(copy.startsWith(temp + QLatin1Char('/')));
        for (QString above = QFileInfo(copy).absolutePath(); above != temp; above = QFileInfo(above).absolutePath()) {
            struct stat status {};
            QCOMPARE(::stat(QFile::encodeName(above).constData(), &status), 0);
            QCOMPARE(status.st_mode & 0777, 0700u);
        }

        // Saved as many editors do: a new file beside the copy, renamed over it. Line ends and
        // every byte value must arrive untouched (no text-mode transfer).
        QSignalSpy sent(&model.edits(), &RemoteEdits::sendFinished);
        const QByteArray saved = QByteArray("second draft\r\nwith more lines\n") + randomBytes(256 * 1024);
        const QString fresh = QFileInfo(copy).absolutePath() + QStringLiteral("/.notes.txt.new");
        writeFile(fresh, saved);
        QCOMPARE(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(copy).constData()), 0);
        QVERIFY2(sent.wait(60'000), qPrintable(model.status()));
        QCOMPARE(sent.first(), (QVariantList{copy, true}));
        QCOMPARE(model.jobs().first().job.kind, TransferKind::upload);
        QCOMPARE(model.jobs().first().job.status, QStringLiteral("Uploaded"));
        QCOMPARE(model.status(), QStringLiteral("Saved “notes.txt” to ") + site.name);

        // What the server holds now, through a connection of its own.
        const std::shared_ptr<StorageClient> reader = StorageFactory(browsing->environment).client(site);
        reader->connect();
        const QString back = browsing->local.filePath(QStringLiteral("back.txt"));
        reader->download(remotePath, back);
        reader->disconnect();
        QCOMPARE(QFileInfo(back).size(), saved.size());
        QVERIFY(readAll(back) == saved);

        QCoro::waitFor(model.remoteUp());
        QCoro::waitFor(model.deleteRemote({*findRemote(model, folder)}));
        QVERIFY2(!findRemote(model, folder), qPrintable(model.status()));
        QCOMPARE(model.edits().count(), 1);
        QCoro::waitFor(model.disconnectSite());
        QCOMPARE(model.edits().count(), 0);
        QVERIFY(!QFileInfo::exists(copy));
        QVERIFY(!QFileInfo::exists(QFileInfo(copy).absolutePath()));
    }
};

QTEST_GUILESS_MAIN(TestFileBrowserPeers)
#include "tst_filebrowser_peers.moc"

// Transfers that had not ended when the browser stopped: remembered sealed beside the sites,
// listed by the next run, resumed or removed there.
#include "FakeStorage.h"

#include "browser/FileBrowserModel.h"
#include "crypto/AESGCMBox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace tesmor;

namespace {

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

QStringList hiddenEntries(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden);
}

// A site of the fake service whose folder /pub holds three files, and the models of one run
// after another over the same data root.
struct Runs : BrowserWorkspace {
    StorageSite site;
    std::unique_ptr<FileBrowserModel> model;

    Runs()
    {
        site = StorageSite::blank(StorageKind::ftp);
        site.name = QStringLiteral("Files");
        site.initialPath = QStringLiteral("/pub");
        sites.upsert(site);
        QList<RemoteItem> listing;
        for (const char *name : {"a.bin", "b.bin", "c.bin"})
            listing.append(RemoteItem{QString::fromLatin1(name), QStringLiteral("/pub/") + QLatin1String(name), false, 100, std::nullopt});
        storage.listings.insert(QStringLiteral("list /pub"), listing);
    }
    void startRun() { model = std::make_unique<FileBrowserModel>(sites, storage.maker(), home.path()); }
    void connect()
    {
        model->selectSite(site);
        QCoro::waitFor(model->connectSite());
        QVERIFY2(model->isConnected(), qPrintable(model->status()));
    }
    // Whether the held transfer of this run has begun (its permit taken once, since QTRY_VERIFY
    // asks again after a yes).
    bool transferStarted()
    {
        m_started = m_started || storage.transferStarted.tryAcquire();
        return m_started;
    }
    QString journal() const { return data.filePath(QStringLiteral("transfers.enc")); }
    // The destinations the file names.
    QStringList remembered() const
    {
        QFile file(journal());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList destinations;
        for (const InterruptedTransfer &transfer : TransferJournal::decode(AESGCMBox::open(file.readAll(), key)))
            destinations.append(transfer.kind == TransferKind::download ? transfer.localPath : transfer.remotePath);
        return destinations;
    }
    QStringList interruptedNames() const
    {
        QStringList names;
        for (const InterruptedTransfer &transfer : model->interruptedTransfers())
            names.append(transfer.name());
        return names;
    }
    QUuid interruptedId(const QString &name) const
    {
        for (const InterruptedTransfer &transfer : model->interruptedTransfers()) {
            if (transfer.name() == name)
                return transfer.id;
        }
        return {};
    }

private:
    bool m_started = false;
};

} // namespace

class TestTransferJournal : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path())); }

    // A run killed with a download on its way and two waiting: the next run lists all three;
    // Resume continues one over a connection of its own, Remove forgets another with its
    // temporary file, a third that would replace a file asks first; what is left is still listed
    // by the run after.
    void unfinishedJobsAreOfferedByTheNextRun()
    {
        Runs r;
        r.startRun();
        QVERIFY(r.model->interruptedTransfers().isEmpty());
        r.connect();
        r.storage.holdTransfers = true;
        r.model->download(r.model->remoteItems());
        QTRY_VERIFY(r.transferStarted());
        const QStringList all{r.home.filePath(QStringLiteral("a.bin")), r.home.filePath(QStringLiteral("b.bin")),
                              r.home.filePath(QStringLiteral("c.bin"))};
        QTRY_COMPARE(r.remembered(), all);
        QCOMPARE(TransferJournal::waitingDownloads(r.data.path(), r.key), all); // what the clean-up at start spares
        // What a killed process leaves: the file as it is now.
        const QByteArray killed = contentOf(r.journal());
        r.storage.holdTransfers = false;
        r.storage.release.release();
        QTRY_VERIFY(std::all_of(r.model->jobs().cbegin(), r.model->jobs().cend(), [](const TransferEntry &e) { return e.job.done; }));
        QTRY_COMPARE(r.remembered(), QStringList()); // ended jobs are forgotten
        r.model.reset();
        for (const QString &path : all)
            QVERIFY(QFile::remove(path));
        writeFile(r.journal(), killed);
        const QString keptPart = r.home.filePath(QStringLiteral(".b.bin.part-0123456789xyz"));
        writeFile(keptPart, "half of b");

        r.startRun();
        QCOMPARE(r.interruptedNames(), (QStringList{"a.bin", "b.bin", "c.bin"}));
        const InterruptedTransfer &first = r.model->interruptedTransfers().first();
        QCOMPARE(first.kind, TransferKind::download);
        QCOMPARE(first.siteId, r.site.id);
        QCOMPARE(first.remotePath, QStringLiteral("/pub/a.bin"));
        QCOMPARE(first.size, qint64(100));

        const qsizetype callsBefore = r.storage.calls().size();
        QCoro::waitFor(r.model->resumeInterrupted(r.interruptedId(QStringLiteral("a.bin"))));
        QCOMPARE(r.storage.calls().mid(callsBefore), (QStringList{"connect", "resume", "download /pub/a.bin", "disconnect"}));
        QCOMPARE(contentOf(all[0]), QByteArray("content of /pub/a.bin"));
        QCOMPARE(r.model->jobs().first().job.status, QStringLiteral("Downloaded"));
        QCOMPARE(r.interruptedNames(), (QStringList{"b.bin", "c.bin"}));

        r.model->removeInterrupted(r.interruptedId(QStringLiteral("b.bin")));
        QCOMPARE(r.interruptedNames(), QStringList{"c.bin"});
        QTRY_COMPARE(hiddenEntries(r.home.path()), QStringList());

        r.model.reset();

        r.startRun();
        QCOMPARE(r.interruptedNames(), QStringList{"c.bin"});
        writeFile(all[2], "mine");
        r.model->resumeInterrupted(r.interruptedId(QStringLiteral("c.bin")));
        QTRY_VERIFY(r.model->replaceQuestion().has_value());
        QCOMPARE(r.model->replaceQuestion()->kind, TransferKind::download);
        QCOMPARE(r.model->replaceQuestion()->name, QStringLiteral("c.bin"));
        QCOMPARE(r.interruptedNames(), QStringList());
        QTRY_COMPARE(r.remembered(), QStringList{all[2]}); // waiting for the answer: still unfinished
        r.model->answerReplace(ReplaceAnswer::skip);
        QTRY_COMPARE(r.model->jobs().first().job.status, QStringLiteral("Skipped"));
        QCOMPARE(contentOf(all[2]), QByteArray("mine"));
        QTRY_COMPARE(r.remembered(), QStringList());
        r.model.reset();
        r.startRun();
        QCOMPARE(r.interruptedNames(), QStringList());
    }

    // An upload resumes at the path it was going to, after a look at what the folder holds now.
    void anInterruptedUploadResumesToItsPath()
    {
        Runs r;
        const QString source = r.home.filePath(QStringLiteral("new.txt"));
        writeFile(source, "to be sent");
        r.startRun();
        r.connect();
        r.storage.holdTransfers = true;
        r.model->upload(FileBrowserModel::localItemsAt({source}));
        QTRY_VERIFY(r.transferStarted());
        QTRY_COMPARE(r.remembered(), QStringList{"/pub/new.txt"});
        const QByteArray killed = contentOf(r.journal());
        r.storage.holdTransfers = false;
        r.storage.release.release();
        QTRY_VERIFY(r.model->jobs().first().job.done);
        r.model.reset();
        writeFile(r.journal(), killed);

        r.startRun();
        QCOMPARE(r.interruptedNames(), QStringList{"new.txt"});
        QCOMPARE(r.model->interruptedTransfers().first().kind, TransferKind::upload);
        QCOMPARE(r.model->interruptedTransfers().first().size, qint64(10));
        const qsizetype callsBefore = r.storage.calls().size();
        QCoro::waitFor(r.model->resumeInterrupted(r.model->interruptedTransfers().first().id));
        QCOMPARE(r.storage.calls().mid(callsBefore),
                 (QStringList{"connect", "list /pub", "resume", "upload " + source + " -> /pub/new.txt", "disconnect"}));
        QCOMPARE(r.storage.uploaded(QStringLiteral("/pub/new.txt")), QByteArray("to be sent"));
    }

    void anUnreadableJournalIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("sealing"); // 0: none, 1: with the sites' key, 2: with another key
        QTest::newRow("not sealed") << QByteArray("{\"transfers\":[]}") << 0;
        QTest::newRow("another key") << QByteArray("{\"transfers\":[]}") << 2;
        QTest::newRow("not a list") << QByteArray("{\"transfers\":{}}") << 1;
        QTest::newRow("not JSON") << QByteArray("\xff\xfe garbage") << 1;
        QTest::newRow("a member missing")
            << QByteArray("{\"transfers\":[{\"id\":\"7d0d7e1c-4c0e-4f8e-9d55-2c3b9f1e6a10\",\"kind\":\"download\"}]}") << 1;
        QTest::newRow("a relative local path")
            << QByteArray("{\"transfers\":[{\"id\":\"7d0d7e1c-4c0e-4f8e-9d55-2c3b9f1e6a10\",\"kind\":\"download\","
                          "\"site\":\"7d0d7e1c-4c0e-4f8e-9d55-2c3b9f1e6a11\",\"siteName\":\"s\",\"remotePath\":\"/a\","
                          "\"localPath\":\"../../.bashrc\",\"size\":1}]}")
            << 1;
    }

    // A file the key does not open or whose content is no list of transfers is kept as it is
    // under another name, the status says so, and the browser goes on remembering in a new one.
    void anUnreadableJournalIsKeptAside()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, sealing);
        Runs r;
        const QByteArray bytes = sealing == 0 ? content : AESGCMBox::seal(content, sealing == 1 ? r.key : VaultKey::generate());
        writeFile(r.journal(), bytes);

        r.startRun();
        QVERIFY(r.model->interruptedTransfers().isEmpty());
        const QStringList aside = QDir(r.data.path()).entryList({QStringLiteral("transfers.enc.unreadable-*")});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(contentOf(r.data.filePath(aside.first())), bytes);
        QCOMPARE(r.model->status(),
                 QStringLiteral("The interrupted transfers could not be read; the file is kept as ") + r.data.filePath(aside.first()));

        r.connect();
        r.storage.holdTransfers = true;
        r.model->download({r.model->remoteItems().first()});
        QTRY_VERIFY(r.transferStarted());
        QTRY_COMPARE(r.remembered(), QStringList{r.home.filePath(QStringLiteral("a.bin"))});
        r.storage.holdTransfers = false;
        r.storage.release.release();
        QTRY_VERIFY(r.model->jobs().first().job.done);
        QCOMPARE(contentOf(r.data.filePath(aside.first())), bytes);
    }

private:
    QTemporaryDir m_config;
};

QTEST_GUILESS_MAIN(TestTransferJournal)
#include "tst_transferjournal.moc"

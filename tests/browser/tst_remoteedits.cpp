// Remote files opened for editing: the copy, its watching, and each save sent back as an upload.
#include "FakeStorage.h"

#include "browser/FileBrowserModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <cstdio>

#include <sys/stat.h>

using namespace tesmor;

namespace {

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

// How editors save: over the file itself, or a new file renamed over it (with or without the old
// one deleted first, as some editors keep a backup by renaming it away).
enum class Save { inPlace, byRename, byBackupAndRename };

void save(const QString &path, const QByteArray &content, Save how)
{
    const QString fresh = QFileInfo(path).absolutePath() + QStringLiteral("/.new-") + QFileInfo(path).fileName();
    switch (how) {
    case Save::inPlace:
        writeFile(path, content);
        return;
    case Save::byRename:
        writeFile(fresh, content);
        QVERIFY(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()) == 0);
        return;
    case Save::byBackupAndRename:
        QVERIFY(::rename(QFile::encodeName(path).constData(), QFile::encodeName(path + QLatin1Char('~')).constData()) == 0);
        writeFile(fresh, content);
        QVERIFY(QFile::rename(fresh, path));
        return;
    }
}

// A model connected to an FTP site of the fake service whose folder /docs holds notes.txt.
struct Editing : BrowserWorkspace {
    std::unique_ptr<FileBrowserModel> model;

    Editing()
    {
        model = std::make_unique<FileBrowserModel>(sites, storage.maker(), home.path());
        StorageSite site = StorageSite::blank(StorageKind::ftp);
        site.name = QStringLiteral("Docs");
        site.initialPath = QStringLiteral("/docs");
        sites.upsert(site);
        storage.listings.insert(QStringLiteral("list /docs"),
                                {RemoteItem{QStringLiteral("notes.txt"), QStringLiteral("/docs/notes.txt"), false, 20, std::nullopt}});
        model->selectSite(site);
        QCoro::waitFor(model->connectSite());
    }
    // Opens notes.txt; the copy's path.
    QString open()
    {
        QSignalSpy opened(model.get(), &FileBrowserModel::openFileRequested);
        QCoro::waitFor(model->editRemote(model->remoteItems().value(0)));
        return opened.size() == 1 ? opened.first().first().toString() : QString();
    }
};

} // namespace

class TestRemoteEdits : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
        qputenv("TMPDIR", QFile::encodeName(m_temp.path())); // the copies are looked for here
    }

    // The copy is the server's file, alone in a folder only its owner can enter.
    void openingDownloadsAnOwnerOnlyCopy()
    {
        Editing e;
        QVERIFY2(e.model->isConnected(), qPrintable(e.model->status()));
        const QString copy = e.open();
        QVERIFY2(!copy.isEmpty(), qPrintable(e.model->status()));
        QVERIFY(copy.startsWith(m_temp.path() + QLatin1Char('/')));
        QCOMPARE(QFileInfo(copy).fileName(), QStringLiteral("notes.txt"));
        QFile file(copy);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("content of /docs/notes.txt"));
        for (QString folder = QFileInfo(copy).absolutePath(); folder != m_temp.path(); folder = QFileInfo(folder).absolutePath()) {
            struct stat status {};
            QCOMPARE(::stat(QFile::encodeName(folder).constData(), &status), 0);
            QCOMPARE(status.st_mode & 0777, 0700u);
        }
        QCOMPARE(e.model->edits().count(), 1);
        QCOMPARE(e.model->jobs().first().job.status, QStringLiteral("Downloaded"));
    }

    void eachSaveIsUploaded_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("in place") << int(Save::inPlace);
        QTest::newRow("new file renamed over it") << int(Save::byRename);
        QTest::newRow("old file moved away, new one renamed in") << int(Save::byBackupAndRename);
    }

    // Every save reaches the server, each as an upload of the transfer list; the watching goes on
    // after a save that replaced the file.
    void eachSaveIsUploaded()
    {
        QFETCH(int, how);
        Editing e;
        const QString copy = e.open();
        QVERIFY(!copy.isEmpty());
        QSignalSpy sent(&e.model->edits(), &RemoteEdits::sendFinished);
        for (const QByteArray &content : {QByteArray("first edit"), QByteArray("second, longer edit")}) {
            save(copy, content, Save(how));
            QVERIFY(sent.wait(10'000));
            QCOMPARE(sent.takeFirst(), (QVariantList{copy, true}));
            QCOMPARE(e.storage.uploaded(QStringLiteral("/docs/notes.txt")), content);
            QCOMPARE(e.model->jobs().first().job.kind, TransferKind::upload);
            QCOMPARE(e.model->jobs().first().job.status, QStringLiteral("Uploaded"));
        }
        QCOMPARE(e.model->status(), QStringLiteral("Saved “notes.txt” to Docs"));
    }

    // A save the server refuses fails its upload in the list and in the status; the next save is
    // tried again.
    void aRefusedSaveIsShownAndTheNextOneSent()
    {
        Editing e;
        const QString copy = e.open();
        QVERIFY(!copy.isEmpty());
        QSignalSpy sent(&e.model->edits(), &RemoteEdits::sendFinished);
        const QString call = QStringLiteral("upload ") + copy + QStringLiteral(" -> /docs/notes.txt");
        e.storage.failures.insert(call, QStringLiteral("552 Quota exceeded"));
        save(copy, "too much", Save::byRename);
        QVERIFY(sent.wait(10'000));
        QCOMPARE(sent.takeFirst(), (QVariantList{copy, false}));
        QCOMPARE(e.model->jobs().first().job.status, QStringLiteral("552 Quota exceeded"));
        QVERIFY(e.model->jobs().first().job.failed);
        QCOMPARE(e.model->status(), QStringLiteral("Upload of “notes.txt” failed — 552 Quota exceeded"));
        QVERIFY(QFile::exists(copy)); // the user's edit is still there

        e.storage.failures.remove(call);
        save(copy, "less", Save::inPlace);
        QVERIFY(sent.wait(10'000));
        QCOMPARE(sent.takeFirst(), (QVariantList{copy, true}));
        QCOMPARE(e.storage.uploaded(QStringLiteral("/docs/notes.txt")), QByteArray("less"));
    }

    void watchingEndsAndTheCopyGoes_data()
    {
        QTest::addColumn<bool>("disconnect"); // else stopEditing(), as closing the window does
        QTest::newRow("stop editing") << false;
        QTest::newRow("disconnect") << true;
    }

    void watchingEndsAndTheCopyGoes()
    {
        QFETCH(bool, disconnect);
        Editing e;
        const QString copy = e.open();
        QVERIFY(!copy.isEmpty());
        if (disconnect)
            QCoro::waitFor(e.model->disconnectSite());
        else
            e.model->stopEditing();
        QCOMPARE(e.model->edits().count(), 0);
        QVERIFY(!QFileInfo::exists(copy));
        QCOMPARE(copies(), QStringList());
    }

    // A download that fails leaves no copy and nothing watched.
    void aFailedOpenLeavesNothing()
    {
        Editing e;
        e.storage.failures.insert(QStringLiteral("download /docs/notes.txt"), QStringLiteral("550 No such file"));
        QCOMPARE(e.open(), QString());
        QCOMPARE(e.model->edits().count(), 0);
        QCOMPARE(e.model->status(), QStringLiteral("Download of “notes.txt” failed — 550 No such file"));
        e.model.reset();
        QCOMPARE(copies(), QStringList());
    }

private:
    // What is left of the copies' folders.
    QStringList copies() const { return QDir(m_temp.path()).entryList({QStringLiteral("tesmor-edit-*")}, QDir::AllEntries); }

    QTemporaryDir m_config;
    QTemporaryDir m_temp;
};

QTEST_GUILESS_MAIN(TestRemoteEdits)
#include "tst_remoteedits.moc"

/*
 * Drives FileBrowserModel through a Browser fixture that supplies a temporary home folder, a site
 * store and a fake storage service, then checks what the model shows and what it asks the service
 * to do. Each test builds a Browser, may seed files or saved sites, calls start(), and then acts
 * on the model, often awaiting its coroutine tasks with QCoro::waitFor. Assertions read back the
 * model's status text, panes, jobs, questions and signals, along with the fake service's recorded
 * calls. The tests steer that service through its failures, listings, held transfers and host-key
 * setting. Settings live under a private config folder that is set once for the run, and their
 * fileBrowser group is cleared before every test, so pane order and the hidden choice carry over
 * only within one test.
 */
#include "BrowserFixture.h"

#include "browser/FileBrowserModel.h"
#include "crypto/VaultKey.h"
#include "storage/DisplayName.h"
#include "storage/SiteStore.h"
#include "storage/StorageError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace tesmor;

// QtTest runs each private slot as a test. initTestCase runs once before all of them and init
// before each one, and every slot ending in _data feeds rows to the slot of the same name without
// that suffix.
class TestFileBrowserModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The variable must be set before the first QSettings is built, because the settings location
    // is read from the environment; m_config already exists here, since it is a member built with
    // the test object.
    void initTestCase()
    {
        // The panes' order and the hidden choice are remembered in the settings: the tests' own.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    }
    void init()
    {
        // Removes the whole fileBrowser group, so a sort order or hidden choice saved by an
        // earlier test cannot leak in; panesShowTheFilteredRowsInTheirOrder relies on a second
        // model seeing only what the same test stored.
        QSettings().remove(QStringLiteral("fileBrowser"));
    }

    // A fresh model with no saved sites starts on a blank wasabi draft, selects nothing and is
    // disconnected, while the local pane lists the home folder.
    void newModelShowsBlankWasabiDraftAndVisibleHomeEntries()
    {
        Browser b;
        // The entries are made before start(), so the model's first reading of the home folder
        // already includes them; both dot entries are there to be left out.
        QDir(b.home.path()).mkdir(QStringLiteral("zeta"));
        QDir(b.home.path()).mkdir(QStringLiteral(".cache"));
        touch(b.home.filePath(QStringLiteral("Alpha.txt")));
        touch(b.home.filePath(QStringLiteral("beta.txt")));
        touch(b.home.filePath(QStringLiteral(".hidden")));
        b.start();
        QCOMPARE(b.model->draft().kind, StorageKind::wasabi);
        QVERIFY(b.model->selectedSiteId().isNull());
        QCOMPARE(b.model->status(), QStringLiteral("Disconnected"));
        // The dot folder and the dot file are missing, the folder comes before the files, and
        // localNames marks folders with a trailing slash.
        QCOMPARE(localNames(b.model->localItems()), (QStringList{"zeta/", "Alpha.txt", "beta.txt"}));
    }

    // A name that is only whitespace counts as unnamed and is saved as the kind's label, a space
    // and the host. For example, an empty host gives "FTP " with the trailing space. A name with
    // real characters is kept exactly, outer spaces included.
    void saveNamesAnUnnamedSiteAfterKindAndHost_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("saved");
        QTest::newRow("spaces and tabs") << " \t " << "ftp.example" << "FTP ftp.example";
        QTest::newRow("empty host") << "" << "" << "FTP ";
        QTest::newRow("typed name untouched") << " mine " << "h" << " mine ";
    }
    void saveNamesAnUnnamedSiteAfterKindAndHost()
    {
        QFETCH(QString, name);
        QFETCH(QString, host);
        QFETCH(QString, saved);
        Browser b;
        b.start();
        b.model->newSite(StorageKind::ftp);
        StorageSite draft = b.model->draft();
        draft.name = name;
        draft.host = host;
        b.model->setDraft(draft);
        // Saving twice must update the same stored site rather than add a second one, because the
        // draft keeps its id; the size check below expects 1.
        b.model->saveDraft();
        b.model->saveDraft();
        QCOMPARE(b.sites.sites().size(), 1);
        QCOMPARE(b.sites.sites().first().name, saved);
        // After a save the saved site becomes the selection, matched by the draft's id, and the
        // status quotes the stored name.
        QCOMPARE(b.model->selectedSiteId(), draft.id);
        QCOMPARE(b.model->status(), QStringLiteral("Saved ") + saved);
    }

    // Deleting the only saved site must not leave the form pointing at nothing: a new blank of the
    // default kind takes its place, selected but not stored, with a new id.
    void deletingTheLastSiteLeavesASelectedUnsavedBlank()
    {
        Browser b;
        const StorageSite first = b.save(StorageKind::ftp, QStringLiteral("one"));
        b.start();
        // With one saved site, start() selects it, so the draft equals it field for field.
        QCOMPARE(b.model->draft(), first);
        b.model->deleteDraft();
        QVERIFY(b.sites.sites().isEmpty());
        QCOMPARE(b.model->draft().kind, StorageKind::wasabi);
        QCOMPARE(b.model->selectedSiteId(), b.model->draft().id);
        // The blank gets a new id, so a later save cannot bring back the deleted site's record.
        QVERIFY(b.model->draft().id != first.id);
    }

    // A change of kind replaces the port only when it is 0 or the old kind's default, and the host
    // only when it is empty. For example, ftp on 21 becomes sftp on 22, while 2222 stays. An empty
    // host under ftp takes the s3 blank's host, and a typed host survives any change. In the last
    // row, s3's 443 is its default, so it moves to 21 while the endpoint host stays.
    void kindChangeFillsOnlyEmptyOrDefaultFields_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<QString>("host");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("expectedHost");
        QTest::addColumn<qint64>("expectedPort");
        QTest::newRow("ftp 21 to sftp") << int(StorageKind::ftp) << "h" << qint64(21) << int(StorageKind::sftp) << "h" << qint64(22);
        QTest::newRow("custom port kept") << int(StorageKind::ftp) << "h" << qint64(2222) << int(StorageKind::sftp) << "h" << qint64(2222);
        QTest::newRow("empty host to s3") << int(StorageKind::ftp) << "" << qint64(0) << int(StorageKind::s3)
                                          << StorageSite::blank(StorageKind::s3).host << qint64(443);
        QTest::newRow("typed host kept") << int(StorageKind::ftp) << "files.example" << qint64(21) << int(StorageKind::azure)
                                         << "files.example" << qint64(443);
        QTest::newRow("s3 to ftp keeps endpoint") << int(StorageKind::s3) << "s3.amazonaws.com" << qint64(443)
                                                  << int(StorageKind::ftp) << "s3.amazonaws.com" << qint64(21);
    }
    void kindChangeFillsOnlyEmptyOrDefaultFields()
    {
        QFETCH(int, from);
        QFETCH(QString, host);
        QFETCH(qint64, port);
        QFETCH(int, to);
        QFETCH(QString, expectedHost);
        QFETCH(qint64, expectedPort);
        Browser b;
        b.start();
        // The data columns hold ints, so the kinds are cast back to StorageKind here.
        b.model->newSite(StorageKind(from));
        StorageSite draft = b.model->draft();
        draft.host = host;
        draft.port = port;
        b.model->setDraft(draft);
        b.model->changeDraftKind(StorageKind(to));
        QCOMPARE(b.model->draft().host, expectedHost);
        QCOMPARE(b.model->draft().port, expectedPort);
    }

    // FTP's encryption picker: an empty or default port follows it; a port of the user's stays.
    // A change of kind counts 990 as a default port, and a change to FTP picks explicit TLS.
    void encryptionChoiceMovesOnlyDefaultPorts_data()
    {
        QTest::addColumn<int>("tls");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<int>("toTls");  // -1: change the kind to SFTP and back to FTP instead
        QTest::addColumn<qint64>("expectedPort");
        QTest::addColumn<int>("expectedTls");
        QTest::newRow("explicit 21 to implicit") << int(TlsMode::explicitTls) << qint64(21) << int(TlsMode::implicitTls) << qint64(990)
                                                 << int(TlsMode::implicitTls);
        QTest::newRow("implicit 990 to none") << int(TlsMode::implicitTls) << qint64(990) << int(TlsMode::none) << qint64(21)
                                              << int(TlsMode::none);
        QTest::newRow("empty port to implicit") << int(TlsMode::explicitTls) << qint64(0) << int(TlsMode::implicitTls) << qint64(990)
                                                << int(TlsMode::implicitTls);
        QTest::newRow("own port kept") << int(TlsMode::explicitTls) << qint64(2121) << int(TlsMode::implicitTls) << qint64(2121)
                                       << int(TlsMode::implicitTls);
        // Under implicit TLS, 21 is not that mode's default, so it counts as the user's own port
        // and stays when the picker moves to explicit.
        QTest::newRow("21 under implicit kept") << int(TlsMode::implicitTls) << qint64(21) << int(TlsMode::explicitTls) << qint64(21)
                                                << int(TlsMode::explicitTls);
        // On a change of kind, 990 counts as a default, so SFTP gets 22 and the return to FTP gets
        // 21. The FTP draft then comes back with explicit TLS, not the implicit mode it had
        // before.
        QTest::newRow("implicit via SFTP back to FTP") << int(TlsMode::implicitTls) << qint64(990) << -1 << qint64(21)
                                                       << int(TlsMode::explicitTls);
    }
    void encryptionChoiceMovesOnlyDefaultPorts()
    {
        QFETCH(int, tls);
        QFETCH(qint64, port);
        QFETCH(int, toTls);
        Browser b;
        b.start();
        b.model->newSite(StorageKind::ftp);
        // A new FTP site starts with explicit TLS. Each row then overwrites both the mode and the
        // port before the change under test.
        QCOMPARE(b.model->draft().tls, TlsMode::explicitTls);
        StorageSite draft = b.model->draft();
        draft.tls = TlsMode(tls);
        draft.port = port;
        b.model->setDraft(draft);
        // A negative toTls marks the row that goes through two kind changes instead of the
        // encryption picker; the intermediate check shows SFTP's default port was applied.
        if (toTls < 0) {
            b.model->changeDraftKind(StorageKind::sftp);
            QCOMPARE(b.model->draft().port, qint64(22));
            b.model->changeDraftKind(StorageKind::ftp);
        } else {
            b.model->changeDraftTls(TlsMode(toTls));
        }
        // QTEST fetches the expected value by column name, so expectedPort and expectedTls are
        // never QFETCHed.
        QTEST(b.model->draft().port, "expectedPort");
        QTEST(int(b.model->draft().tls), "expectedTls");
    }

    // This is the first folder listed after connecting. FTP uses initialPath exactly as stored, or
    // "/" when it is empty, and SFTP uses ".". The bucket kinds use the bucket and ignore
    // initialPath, as the azure row shows by listing "c" despite the path "x". An s3 site with no
    // bucket lists "".
    void connectListsTheKindsStartingFolder_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("initialPath");
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<QString>("start");
        QTest::newRow("ftp") << int(StorageKind::ftp) << "" << "" << "/";
        QTest::newRow("ftp path as stored") << int(StorageKind::ftp) << "pub/ " << "" << "pub/ ";
        QTest::newRow("sftp") << int(StorageKind::sftp) << "" << "" << ".";
        QTest::newRow("s3 without bucket") << int(StorageKind::s3) << "" << "" << "";
        QTest::newRow("s3 bucket") << int(StorageKind::s3) << "" << "b" << "b";
        QTest::newRow("azure container") << int(StorageKind::azure) << "x" << "c" << "c";
    }
    void connectListsTheKindsStartingFolder()
    {
        QFETCH(int, kind);
        QFETCH(QString, initialPath);
        QFETCH(QString, bucket);
        QFETCH(QString, start);
        Browser b;
        b.start();
        StorageSite site = StorageSite::blank(StorageKind(kind));
        site.name = QStringLiteral("Site");
        site.initialPath = initialPath;
        site.bucket = bucket;
        // connectTo receives the start folder the listing is keyed by, plus one file to be listed
        // there.
        b.connectTo(site, start, {remoteFile(start, QStringLiteral("a"))});
        // Connecting costs exactly one connect and one list of the start folder; the upload test
        // shows that transfers open a second connection later.
        QCOMPARE(b.storage.calls(), (QStringList{"connect", "list " + start}));
        QCOMPARE(b.model->status(), QStringLiteral("Connected to Site"));
        QCOMPARE(b.model->remoteItems().size(), 1);
        // A refresh replaces the "Connected to" status with an item count, singular for one item;
        // "0 items" later shows the plural form.
        QCoro::waitFor(b.model->refreshRemote());
        QCOMPARE(b.model->status(), QStringLiteral("1 item"));
        QVERIFY(!b.model->isBusy());
    }

    void failedConnectShowsTheErrorText_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::newRow("login refused") << "connect";
        QTest::newRow("first listing") << "list /";
    }
    void failedConnectShowsTheErrorText()
    {
        QFETCH(QString, failing);
        Browser b;
        b.start();
        // Failures are keyed by the text the fake records for a call. The "list /" row works
        // because a new FTP site with an empty initialPath starts at "/".
        b.storage.failures.insert(failing, QStringLiteral("530 Login incorrect."));
        b.model->newSite(StorageKind::ftp);
        QCoro::waitFor(b.model->connectSite());
        QVERIFY(!b.model->isConnected());
        QVERIFY(!b.model->isBusy());
        // Whichever step failed, the service's own text becomes the status with nothing added
        // around it.
        QCOMPARE(b.model->status(), QStringLiteral("530 Login incorrect."));
        // An upload attempted without a connection must not even create a job.
        QCoro::waitFor(b.model->upload({LocalItem{"a", b.home.filePath("a"), false, 1, std::nullopt}}));
        QVERIFY(b.model->jobs().isEmpty());
    }

    // The parent of a path is found per kind. For FTP and SFTP, both "." and a top-level relative
    // name go to "/". For bucket kinds "" is the top, where up does nothing and lists nothing. A
    // trailing slash is dropped before the parent is taken, so "docs/2024/" goes to "docs".
    void upGoesToTheParentFolder_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("lists");
        QTest::newRow("ftp root stays") << int(StorageKind::ftp) << "/" << "/" << true;
        QTest::newRow("ftp nested") << int(StorageKind::ftp) << "/docs/2024" << "/docs" << true;
        QTest::newRow("ftp relative top") << int(StorageKind::ftp) << "docs" << "/" << true;
        QTest::newRow("sftp dot") << int(StorageKind::sftp) << "." << "/" << true;
        QTest::newRow("s3 top does nothing") << int(StorageKind::s3) << "" << "" << false;
        QTest::newRow("s3 prefix") << int(StorageKind::s3) << "docs/2024" << "docs" << true;
        QTest::newRow("s3 bucket to top") << int(StorageKind::s3) << "docs" << "" << true;
        QTest::newRow("s3 trailing slash") << int(StorageKind::s3) << "docs/2024/" << "docs" << true;
    }
    void upGoesToTheParentFolder()
    {
        QFETCH(int, kind);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, lists);
        Browser b;
        b.start();
        StorageSite site = StorageSite::blank(StorageKind(kind));
        site.initialPath = from;
        // Both initialPath and bucket get the same value, so the start folder comes out the same
        // whichever field the kind reads.
        site.bucket = from;
        b.connectTo(site, from);
        QCoro::waitFor(b.model->remoteUp());
        QCOMPARE(b.model->remotePath(), to);
        // Connecting plus the first listing make two calls; a third is the listing of the parent,
        // and it is missing when up has nowhere to go.
        QCOMPARE(b.storage.calls().size(), lists ? 3 : 2);
    }

    void uploadListsTheNewestJobFirst()
    {
        Browser b;
        b.start();
        b.connectTo(StorageSite::blank(StorageKind::ftp), QStringLiteral("/"));
        const QList<LocalItem> items{
            {"one.txt", "/local/one.txt", false, 1, std::nullopt},
            {"two.txt", "/local/two.txt", false, 1, std::nullopt},
        };
        QCoro::waitFor(b.model->upload(items));
        // Jobs are listed newest first, so the second item heads the list even though it was
        // uploaded after the first.
        QCOMPARE(jobTexts(b.model->jobs()), (QStringList{"up two.txt: Uploaded", "up one.txt: Uploaded"}));
        // The folder is listed first (what would be replaced?); transfers go over a second
        // connection; the listing afterwards over the first.
        QCOMPARE(b.storage.calls(), (QStringList{"connect", "list /", "list /", "connect", "upload /local/one.txt -> /one.txt",
                                                 "upload /local/two.txt -> /two.txt", "list /"}));
        // The finished entry keeps its progress count rather than being reset when the job ends.
        QCOMPARE(b.model->jobs().first().bytesDone, 100);
    }

    void aFailedDownloadDoesNotStopTheBatch()
    {
        Browser b;
        b.start();
        b.connectTo(StorageSite::blank(StorageKind::ftp), QStringLiteral("/"));
        b.storage.failures.insert(QStringLiteral("download /b.txt"), QStringLiteral("550 No such file."));
        // The batch mixes files with a folder, and the service is told to fail only b.txt.
        QCoro::waitFor(b.model->download({remoteFile("/", "a.txt"), remoteFolder("/", "dir"), remoteFile("/", "b.txt"),
                                          remoteFile("/", "c.txt")}));
        // Despite b.txt failing, c.txt still runs. A remote folder that lists empty still succeeds
        // with "Downloaded 0 files".
        QCOMPARE(jobTexts(b.model->jobs()), (QStringList{"down c.txt: Downloaded", "down b.txt: 550 No such file. (failed)",
                                                         "down dir: Downloaded 0 files", "down a.txt: Downloaded"}));
        // A failed job is also marked done, so done means ended either way, not succeeded.
        QVERIFY(b.model->jobs()[1].job.done);
        // The failed file leaves nothing behind locally, while the empty remote folder still
        // becomes a local folder.
        QCOMPARE(localNames(b.model->localItems()), (QStringList{"dir/", "a.txt", "c.txt"}));
    }

    // Each upload or download is one batch that is told once, when its last job has ended,
    // whichever way each ended: what a notification says while the window is away.
    void aBatchIsToldOnceWhenItsLastJobEnds_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<QString>("failing"); // the fake service's call that fails, if any
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("body");
        // When every file moves, the body gives the count and the site. When any fails, it gives
        // moved out of total and then the failure's text after an em dash. When the folder cannot
        // be listed before an upload, nothing is sent, and the body keeps the total and says why.
        QTest::newRow("uploaded") << true << QString() << "Upload finished" << "2 files to Web";
        QTest::newRow("one upload fails") << true << "upload /local/b.txt -> /b.txt" << "Upload failed"
                                          << "1 of 2 files to Web \u2014 550 Denied.";
        // The failure is added only after connectTo has finished its own listing, so only the
        // listing the upload makes first fails.
        QTest::newRow("folder not listed") << true << "list /" << "Upload failed"
                                           << "2 files to Web \u2014 Not sent: the folder could not be listed \u2014 550 Denied.";
        QTest::newRow("downloaded") << false << QString() << "Download finished" << "2 files from Web";
        QTest::newRow("one download fails") << false << "download /a.txt" << "Download failed"
                                            << "1 of 2 files from Web \u2014 550 Denied.";
    }

    void aBatchIsToldOnceWhenItsLastJobEnds()
    {
        QFETCH(bool, upload);
        QFETCH(QString, failing);
        QFETCH(QString, summary);
        QFETCH(QString, body);
        Browser b;
        b.start();
        StorageSite site = StorageSite::blank(StorageKind::ftp);
        site.name = QStringLiteral("Web");
        b.connectTo(site, QStringLiteral("/"));
        // The spy is attached before the transfer starts, so the single emission at the batch's
        // end is caught.
        QSignalSpy batches(b.model.get(), &FileBrowserModel::batchFinished);
        if (!failing.isEmpty())
            b.storage.failures.insert(failing, QStringLiteral("550 Denied."));
        if (upload) {
            QCoro::waitFor(b.model->upload({{"a.txt", "/local/a.txt", false, 1, std::nullopt},
                                            {"b.txt", "/local/b.txt", false, 1, std::nullopt}}));
        } else {
            QCoro::waitFor(b.model->download({remoteFile("/", "a.txt"), remoteFile("/", "b.txt")}));
        }
        QCOMPARE(batches.size(), 1);
        // The signal's first argument carries the TransferBatch inside a QVariant.
        const auto batch = batches.first().first().value<TransferBatch>();
        QCOMPARE(batch.summary(), summary);
        QCOMPARE(batch.body(), body);
    }

    // A batch whose waiting job is cancelled ends with the others, and counts it as not moved.
    void aCancelledJobCountsAsNotMoved()
    {
        Browser b;
        b.start();
        b.connectTo(StorageSite::blank(StorageKind::ftp), QStringLiteral("/"));
        QSignalSpy batches(b.model.get(), &FileBrowserModel::batchFinished);
        // The task is kept rather than awaited, so cancelJob can run while the batch has not yet
        // reached b.txt; the newest-first order makes jobs().first() that file.
        QCoro::Task<> download = b.model->download({remoteFile("/", "a.txt"), remoteFile("/", "b.txt")});
        b.model->cancelJob(b.model->jobs().first().job.id); // b.txt, still waiting
        QCoro::waitFor(std::move(download));
        QCOMPARE(batches.size(), 1);
        const auto batch = batches.first().first().value<TransferBatch>();
        // files counts both items and failed counts the cancelled one, which is enough to make the
        // summary a failure.
        QCOMPARE(batch.files, 2);
        QCOMPARE(batch.failed, 1);
        QCOMPARE(batch.summary(), QStringLiteral("Download failed"));
    }

    // A name the server sent in bytes that are not UTF-8 is fetched by those bytes and saved
    // under its readable form.
    void aNameThatIsNotUtf8IsSavedReadably()
    {
        Browser b;
        b.start();
        b.connectTo(StorageSite::blank(StorageKind::ftp), QStringLiteral("/"));
        // nameFromServer turns the raw bytes into the QString the model receives from a listing.
        const QString name = nameFromServer("caf\xE9.txt");
        QCoro::waitFor(b.model->download({remoteFile("/", name)}));
        QCOMPARE(b.storage.calls().filter(QStringLiteral("download")).size(), 1);
        // The download call carries the name exactly as it was received, so the server is asked
        // for its own bytes.
        QVERIFY(b.storage.calls().filter(QStringLiteral("download")).first().startsWith(QStringLiteral("download /") + name));
        // The local file is expected under the escaped text, with a literal backslash sequence,
        // and not under the raw name.
        QCOMPARE(localNames(b.model->localItems()), QStringList{QStringLiteral("caf\\xE9.txt")});
    }

    void serverNamesThatLeaveTheFolderAreRefused_data()
    {
        // Each row is a name a server could list that is empty, is a dot name, holds a slash or
        // backslash, is absolute, or holds a NUL character.
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << "";
        QTest::newRow("dot") << ".";
        QTest::newRow("dot dot") << "..";
        QTest::newRow("slash") << "../escape";
        QTest::newRow("absolute") << "/tmp/escape";
        QTest::newRow("backslash") << "..\\escape";
        QTest::newRow("nul") << QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    }
    void serverNamesThatLeaveTheFolderAreRefused()
    {
        QFETCH(QString, name);
        Browser b;
        QDir(b.home.path()).mkdir(QStringLiteral("inner"));
        const QString inner = b.home.filePath(QStringLiteral("inner"));
        b.start();
        // The model moves into "inner", the only entry, so an escape upward would show in home,
        // and a stray file would show inside inner; QTRY waits for the move to be reported.
        b.model->openLocal(b.model->localItems().first());
        QTRY_COMPARE(b.model->localPath(), inner);
        b.connectTo(StorageSite::blank(StorageKind::ftp), QStringLiteral("/"));
        // The remote path "/x" is ordinary; only the name, from which the local file path is
        // formed, is bad.
        QCoro::waitFor(b.model->download({RemoteItem{name, "/x", false, 1, std::nullopt}}));
        QCOMPARE(b.model->jobs().size(), 1);
        QVERIFY(b.model->jobs().first().job.failed);
        QVERIFY(b.model->jobs().first().job.status.startsWith(QStringLiteral("Refused")));
        // The refusal happens before the service is asked for anything, so no download call is
        // recorded.
        QVERIFY(!b.storage.calls().join(' ').contains(QStringLiteral("download")));
        // QDir::Hidden makes dot entries count too, so a file named by a dot name cannot slip past
        // the check.
        QCOMPARE(QDir(b.home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"inner"});
        QCOMPARE(QDir(inner).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());

        // The same names typed for a new local folder.
        b.model->mkdirLocal(name);
        // The same names given to mkdirLocal must create nothing, neither beside inner nor inside
        // it.
        QCOMPARE(QDir(b.home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"inner"});
        QCOMPARE(QDir(inner).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    void localFolderCreationSaysWhyItFailed()
    {
        Browser b;
        b.start();
        b.model->mkdirLocal(QStringLiteral("made"));
        QTRY_COMPARE(localNames(b.model->localItems()), QStringList{"made/"});
        // A successful local mkdir leaves the status as it was.
        QCOMPARE(b.model->status(), QStringLiteral("Disconnected"));
        b.model->mkdirLocal(QStringLiteral("made"));
        // Making the same folder again fails, and the status quotes the name and adds the system's
        // reason after an em dash, while the pane still holds a single entry.
        QCOMPARE(b.model->status(), QStringLiteral("New folder “made” was not made — File exists"));
        QCOMPARE(localNames(b.model->localItems()), QStringList{"made/"});
    }

    void cancelStopsTheRunningTransferAndBrowsingGoesOn()
    {
        Browser b;
        b.start();
        b.connectTo(StorageSite::blank(StorageKind::ftp), QStringLiteral("/"), {remoteFile("/", "big.iso")});
        // While holdTransfers is set, the fake's transfers wait. transferStarted is acquired once
        // a transfer has begun, with a five-second limit here.
        b.storage.holdTransfers = true;
        QCoro::Task<> download = b.model->download({remoteFile("/", "big.iso")});
        QVERIFY(b.storage.transferStarted.tryAcquire(1, 5000));
        // QTRY polls until the held transfer has reported half its progress, and the speed must
        // already be above zero by then.
        QTRY_VERIFY(b.model->jobs().first().bytesDone == 50);
        QVERIFY(b.model->jobs().first().bytesPerSecond > 0);

        // The browsing connection answers while the transfer holds the other one.
        QCoro::waitFor(b.model->refreshRemote());
        QCOMPARE(b.model->status(), QStringLiteral("1 item"));

        // The running job is cancelled by id. Awaiting the task afterwards shows the batch winds
        // down instead of hanging on the held transfer.
        b.model->cancelJob(b.model->jobs().first().job.id);
        QCoro::waitFor(std::move(download));
        QCOMPARE(jobTexts(b.model->jobs()), QStringList{"down big.iso: Cancelled (failed)"});
        // A cancelled download leaves no partial file in the local folder.
        QVERIFY(!QFile::exists(b.home.filePath(QStringLiteral("big.iso"))));
    }

    void aWaitingJobCancelledNeverStarts()
    {
        Browser b;
        b.start();
        b.connectTo(StorageSite::blank(StorageKind::ftp), QStringLiteral("/"));
        b.storage.holdTransfers = true;
        QCoro::Task<> batch = b.model->download({remoteFile("/", "a.txt"), remoteFile("/", "b.txt"), remoteFile("/", "c.txt")});
        // One started transfer is enough to check the job list while the rest of the batch waits.
        QVERIFY(b.storage.transferStarted.tryAcquire(1, 5000));
        // The whole batch is listed at once; only the first is on its way.
        QCOMPARE(jobTexts(b.model->jobs()), (QStringList{"down c.txt: Waiting", "down b.txt: Waiting", "down a.txt: Downloading"}));
        // Index 1 is b.txt in the newest-first list. Its entry changes at once, before the batch
        // task is resumed.
        b.model->cancelJob(b.model->jobs()[1].job.id);
        QCOMPARE(jobTexts(b.model->jobs())[1], QStringLiteral("down b.txt: Cancelled (failed)"));
        // Two permits let the held transfers of a.txt and c.txt finish; b.txt never asks for one.
        b.storage.release.release(2);
        QCoro::waitFor(std::move(batch));
        QCOMPARE(jobTexts(b.model->jobs()), (QStringList{"down c.txt: Downloaded", "down b.txt: Cancelled (failed)",
                                                         "down a.txt: Downloaded"}));
        // The cancelled job never reached the service, and no local file appears for it.
        QVERIFY(!b.storage.calls().contains(QStringLiteral("download /b.txt")));
        QCOMPARE(localNames(b.model->localItems()), (QStringList{"a.txt", "c.txt"}));
        // Cancelling a job that has ended changes nothing.
        b.model->cancelJob(b.model->jobs()[0].job.id);
        QCOMPARE(jobTexts(b.model->jobs())[0], QStringLiteral("down c.txt: Downloaded"));
    }

    void jobsAreUpdatedByIdWhateverWasAddedMeanwhile()
    {
        Browser b;
        b.start();
        // An s3 site with no bucket sits at the top path "".
        b.connectTo(StorageSite::blank(StorageKind::s3), QString());
        b.storage.holdTransfers = true;
        QCoro::Task<> first = b.model->upload({LocalItem{"first", "/l/first", false, 1, std::nullopt}});
        // after the folder is listed
        QVERIFY(QTest::qWaitFor([&] { return b.storage.transferStarted.tryAcquire(1); }));
        // A second batch is started while the upload is still held, so the download's entry is
        // inserted ahead of the upload's and shifts its index.
        QCoro::Task<> second = b.model->download({remoteFile("", "second")});
        QCOMPARE(b.model->jobs().size(), 2);
        // One permit for each held transfer lets both batches finish.
        b.storage.release.release(2);
        QCoro::waitFor(std::move(first));
        QCoro::waitFor(std::move(second));
        // Each result lands on its own entry despite the shifted indices, so updates must be
        // matched by job id, not by position.
        QCOMPARE(jobTexts(b.model->jobs()), (QStringList{"down second: Downloaded", "up first: Uploaded"}));
    }

    void openingARemoteEntry()
    {
        Browser b;
        b.start();
        b.connectTo(StorageSite::blank(StorageKind::sftp), QStringLiteral("."));
        // The item's own path "docs" is what the model lists, so the listing is keyed without the
        // "./" prefix.
        b.storage.listings.insert(QStringLiteral("list docs"), {remoteFile("docs", "x")});
        // Opening a folder item moves the remote pane into it and lists it.
        QCoro::waitFor(b.model->openRemote(RemoteItem{"docs", "docs", true, 0, std::nullopt}));
        QCOMPARE(b.model->remotePath(), QStringLiteral("docs"));
        QCOMPARE(b.model->remoteItems().size(), 1);
        // Opening a file item downloads it into the current local folder, as a job like any other.
        QCoro::waitFor(b.model->openRemote(remoteFile("docs", "x")));
        QCOMPARE(jobTexts(b.model->jobs()), QStringList{"down x: Downloaded"});
        QVERIFY(QFile::exists(b.home.filePath(QStringLiteral("x"))));
    }

    void deleteAndMkdirReportFailuresInTheStatus()
    {
        Browser b;
        b.start();
        b.connectTo(StorageSite::blank(StorageKind::ftp), QStringLiteral("/"));
        b.storage.failures.insert(QStringLiteral("remove /a"), QStringLiteral("550 Permission denied."));
        b.storage.failures.insert(QStringLiteral("list /"), QStringLiteral("421 Timeout."));
        // A folder is removed by its path with a trailing slash. The later listing fails, and its
        // text wins the status because it happened last.
        QCoro::waitFor(b.model->deleteRemote({remoteFile("/", "a"), remoteFolder("/", "d")}));
        QVERIFY(b.storage.calls().contains(QStringLiteral("remove /d/")));
        QCOMPARE(b.model->status(), QStringLiteral("421 Timeout."));
        b.storage.failures.remove(QStringLiteral("list /"));
        // The list is read again, and the status still says why the folder is there.
        b.storage.listings.insert(QStringLiteral("list /"), {remoteFolder("/", "d")});
        b.storage.failures.insert(QStringLiteral("remove /d/"), QStringLiteral("550 Directory not empty"));
        QCoro::waitFor(b.model->deleteRemote({remoteFolder("/", "d")}));
        // Now the listing works but the folder removal fails, and the status keeps the removal's
        // reason with the quoted name instead of an item count.
        QCOMPARE(b.model->status(), QStringLiteral("“d” was not deleted — 550 Directory not empty"));
        QCOMPARE(b.model->remoteItems().size(), 1);
        b.storage.listings.insert(QStringLiteral("list /"), {});
        QCoro::waitFor(b.model->deleteRemote({remoteFile("/", "a")}));
        QCOMPARE(b.model->status(), QStringLiteral("“a” was not deleted — 550 Permission denied."));
        b.storage.failures.remove(QStringLiteral("remove /a"));
        // Once the remove succeeds, the status is just the new listing's count.
        QCoro::waitFor(b.model->deleteRemote({remoteFile("/", "a")}));
        QCOMPARE(b.model->status(), QStringLiteral("0 items"));
        b.storage.failures.insert(QStringLiteral("mkdir /new"), QStringLiteral("550 Exists."));
        QCoro::waitFor(b.model->mkdirRemote(QStringLiteral("new")));
        // A failed remote mkdir shows the service's text alone, without the name added.
        QCOMPARE(b.model->status(), QStringLiteral("550 Exists."));
    }

    // Copy link: the link of the connected site's file goes to the copier and the status says so;
    // folders and sites that cannot make one say why in the status, and nothing is copied.
    void copyLinkOfTheConnectedSitesFile()
    {
        Browser b;
        b.start();
        QStringList copied;
        QList<std::pair<QString, QString>> asked; // site name, path
        // The first handler makes the link and may throw StorageError; the second receives the
        // link to copy.
        b.model->setLinkHandling(
            [&asked](const StorageSite &site, const QString &path) -> QString {
                asked.append({site.name, path});
                if (site.kind == StorageKind::ftp && site.publicURL.isEmpty())
                    throw StorageError(QStringLiteral("Set a public URL for the site %1").arg(site.name));
                return (site.publicURL.isEmpty() ? QStringLiteral("https://links.example/") : site.publicURL) + path;
            },
            [&copied](const QString &link) { copied.append(link); });
        StorageSite box = b.save(StorageKind::s3, QStringLiteral("box"));
        // Not connected: nothing to make a link for.
        b.model->copyLink(remoteFile("/", "early.png"));
        QVERIFY(asked.isEmpty());

        b.connectTo(box, QString(), {remoteFile("", "a.png"), remoteFolder("", "docs")});
        // A folder is turned away before the maker is asked, with the reason in the status.
        b.model->copyLink(remoteFolder("", "docs"));
        QCOMPARE(b.model->status(), QStringLiteral("Links are made for files, not folders"));
        // The maker receives the item's path as the remote side gives it, here with no leading
        // slash for the s3 site.
        b.model->copyLink(remoteFile("docs", "shot 1.png"));
        QCOMPARE(asked, (QList<std::pair<QString, QString>>{{QStringLiteral("box"), QStringLiteral("docs/shot 1.png")}}));
        QCOMPARE(copied, QStringList{QStringLiteral("https://links.example/docs/shot 1.png")});
        QCOMPARE(b.model->status(), QStringLiteral("Link to “shot 1.png” copied"));

        StorageSite plain = b.save(StorageKind::ftp, QStringLiteral("plain"));
        b.connectTo(plain, QStringLiteral("/"), {remoteFile("/", "a.txt")});
        b.model->copyLink(remoteFile("/", "a.txt"));
        // The thrown error's text becomes the status, and the copier is not called.
        QCOMPARE(b.model->status(), QStringLiteral("Set a public URL for the site plain"));
        QCOMPARE(copied.size(), 1);
        // A public URL typed into the form applies at once, saved or not.
        StorageSite typed = b.model->draft();
        typed.publicURL = QStringLiteral("https://cdn.example/");
        b.model->setDraft(typed);
        b.model->copyLink(remoteFile("/", "a.txt"));
        // The maker simply joins the public URL and the path, so the slash ending the URL and the
        // path's leading slash both stay.
        QCOMPARE(copied.value(1), QStringLiteral("https://cdn.example//a.txt"));
    }

    void disconnectClearsTheRemotePaneAndKeepsTheFolder()
    {
        Browser b;
        b.start();
        b.connectTo(StorageSite::blank(StorageKind::ftp), QStringLiteral("/"), {remoteFile("/", "a")});
        QCoro::waitFor(b.model->disconnectSite());
        QVERIFY(!b.model->isConnected());
        QVERIFY(b.model->remoteItems().isEmpty());
        // The remote folder is kept while the listing is cleared, so a later connect can come back
        // to it.
        QCOMPARE(b.model->remotePath(), QStringLiteral("/"));
        QCOMPARE(b.model->status(), QStringLiteral("Disconnected"));
        // The disconnect call is the last thing sent to the service.
        QVERIFY(b.storage.calls().endsWith(QStringLiteral("disconnect")));
    }

    // A transfer that would replace a file, either way, asks first and does what the answer says;
    // a file that is not there yet goes without a question.
    void anExistingFileIsReplacedOnlyWhenTheUserSaysSo_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<QList<int>>("answers"); // given in turn, one per question
        QTest::addColumn<QStringList>("written"); // names written on the other side, in order
        const auto rows = [](const char *direction, bool upload) {
            // Each row is named from the direction and the answer, and it starts with the upload
            // flag.
            const auto row = [&](const char *answer) -> QTestData & { return QTest::addRow("%s, %s", direction, answer) << upload; };
            row("skip") << QList<int>{int(ReplaceAnswer::skip), int(ReplaceAnswer::skip)} << QStringList{"new.txt"};
            row("replace one") << QList<int>{int(ReplaceAnswer::replace), int(ReplaceAnswer::skip)}
                               << QStringList{"a.txt", "new.txt"};
            row("replace all") << QList<int>{int(ReplaceAnswer::replaceAll)} << QStringList{"a.txt", "b.txt", "new.txt"};
            // "a (1).txt" already exists, so keeping both names a.txt as "a (2).txt", while b.txt
            // takes "b (1).txt".
            row("keep both") << QList<int>{int(ReplaceAnswer::keepBoth), int(ReplaceAnswer::keepBoth)}
                             << QStringList{"a (2).txt", "b (1).txt", "new.txt"};
            // Dates unknown on one side: nothing counts as newer, and the rule answers for b.txt.
            row("replace if newer") << QList<int>{int(ReplaceAnswer::replaceIfNewer)} << QStringList{"new.txt"};
        };
        rows("download", false);
        rows("upload", true);
    }
    void anExistingFileIsReplacedOnlyWhenTheUserSaysSo()
    {
        QFETCH(bool, upload);
        QFETCH(QList<int>, answers);
        QFETCH(QStringList, written);
        Browser b;
        QTemporaryDir elsewhere; // the local files of an upload
        const QStringList names{"a.txt", "b.txt", "new.txt"};
        // These names exist on the far side before the transfer, so a.txt and b.txt collide and
        // new.txt does not.
        const QStringList there{"a.txt", "a (1).txt", "b.txt"};
        QList<RemoteItem> listed;
        for (const QString &name : there) {
            if (upload)
                listed.append(remoteFile("/", name));
            else
                QVERIFY(QFile(b.home.filePath(name)).open(QIODevice::WriteOnly)); // empty: the old ones
        }
        b.start();
        StorageSite site = StorageSite::blank(StorageKind::ftp);
        site.name = QStringLiteral("FTP box");
        b.connectTo(site, QStringLiteral("/"), listed);

        QList<ReplaceQuestion> questions;
        // The handler answers inside the signal; any question beyond the given answers gets skip.
        QObject::connect(b.model.get(), &FileBrowserModel::replaceQuestionChanged, b.model.get(), [&] {
            if (!b.model->replaceQuestion())
                return;
            // The question is copied before answering, because answering clears it, as the check
            // below confirms.
            questions.append(*b.model->replaceQuestion());
            // Answered at once, as the question is announced.
            b.model->answerReplace(ReplaceAnswer(answers.value(questions.size() - 1, int(ReplaceAnswer::skip))));
        });
        if (upload) {
            QList<LocalItem> items;
            for (const QString &name : names) {
                QFile file(elsewhere.filePath(name));
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write("12345");
                file.close();
                // localItemsAt reads each file from disk, so the incoming size is the 5 bytes just
                // written.
                items.append(FileBrowserModel::localItemsAt({elsewhere.filePath(name)}));
            }
            QCoro::waitFor(b.model->upload(items));
        } else {
            QCoro::waitFor(b.model->download({remoteFile("/", "a.txt"), remoteFile("/", "b.txt"), remoteFile("/", "new.txt")}));
        }

        // There is one question per answer given: replace all and replace if newer each answer for
        // the rest of the batch, so only one question is asked.
        QCOMPARE(questions.size(), answers.size());
        QCOMPARE(questions.first().name, QStringLiteral("a.txt"));
        QCOMPARE(questions.first().siteName, QStringLiteral("FTP box"));
        QCOMPARE(questions.first().kind, upload ? TransferKind::upload : TransferKind::download);
        // An upload meets the listed remote size against the 5-byte local file; a download meets
        // the empty old local file against the listed remote size.
        QCOMPARE(questions.first().existingSize, upload ? 100 : 0);
        QCOMPARE(questions.first().incomingSize, upload ? 5 : 100);
        // moreInBatch is set because b.txt and new.txt still follow a.txt.
        QVERIFY(questions.first().moreInBatch);
        QVERIFY(!b.model->replaceQuestion());

        QStringList actual;
        if (upload) {
            for (const QString &call : b.storage.calls()) {
                if (call.startsWith(QStringLiteral("upload ")))
                    actual.append(call.section(QStringLiteral(" -> /"), 1));
            }
        } else {
            for (const QString &name : QDir(b.home.path()).entryList(QDir::Files, QDir::Name)) {
                // Only downloaded files have content, because the old local files were created
                // empty.
                if (!contentOf(b.home.filePath(name)).isEmpty())
                    actual.append(name);
            }
            // Whatever was not replaced is as it was.
            for (const QString &name : there) {
                if (!written.contains(name))
                    QCOMPARE(contentOf(b.home.filePath(name)), QByteArray());
            }
        }
        QCOMPARE(actual, written);
        QCOMPARE(b.model->jobs().size(), 3);
        for (const TransferEntry &entry : b.model->jobs())
            QVERIFY2(!entry.job.failed && entry.job.done, qPrintable(entry.job.status));
    }

    void keepBothTakesTheNextFreeNumber_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("kept");
        // The number goes in before the last extension only. A name starting with a dot and
        // holding no other dot counts as having none, so ".bashrc" becomes ".bashrc (1)".
        QTest::newRow("extension") << "a.txt" << QStringList{} << "a (1).txt";
        QTest::newRow("next free") << "a.txt" << QStringList{"a (1).txt", "a (2).txt"} << "a (3).txt";
        QTest::newRow("last extension") << "archive.tar.gz" << QStringList{} << "archive.tar (1).gz";
        QTest::newRow("no extension") << "README" << QStringList{} << "README (1)";
        QTest::newRow("hidden file") << ".bashrc" << QStringList{} << ".bashrc (1)";
    }
    void keepBothTakesTheNextFreeNumber()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, taken);
        QFETCH(QString, kept);
        // The callable reports whether a candidate is taken. Numbers start at 1 and climb until a
        // free one is found, so with (1) and (2) taken the result is (3).
        QCOMPARE(FileBrowserModel::keepBothName(name, [&](const QString &candidate) { return taken.contains(candidate); }), kept);
    }

    // The remote pane and the form never show two different sites: choosing another site while
    // connected disconnects, so no remote action can hit the site the user no longer sees.
    void choosingAnotherSiteDisconnectsFirst()
    {
        Browser b;
        const StorageSite box = b.save(StorageKind::sftp, QStringLiteral("SFTP box"));
        const StorageSite other = b.save(StorageKind::ftp, QStringLiteral("Other"));
        b.start();
        b.connectTo(box, QStringLiteral("."), {remoteFile(".", "big.bin"), remoteFolder(".", "docs")});
        QCOMPARE(b.model->connectedSiteName(), QStringLiteral("SFTP box"));
        // The delete questions name the connected site, quote a single file or folder, and give
        // only a count for several items.
        QCOMPARE(b.model->deleteQuestion({remoteFile(".", "big.bin")}), QStringLiteral("Delete “big.bin” from SFTP box?"));
        QCOMPARE(b.model->deleteQuestion({remoteFolder(".", "docs")}), QStringLiteral("Delete the folder “docs” from SFTP box?"));
        QCOMPARE(b.model->deleteQuestion(b.model->remoteItems()), QStringLiteral("Delete 2 items from SFTP box?"));

        b.model->selectSite(box); // the connected site itself: nothing changes
        QVERIFY(b.model->isConnected());
        // Choosing another site swaps the form and clears the remote pane at once. The disconnect
        // itself completes later, which is why the QTRY follows.
        b.model->selectSite(other);
        QCOMPARE(b.model->draft(), other);
        QVERIFY(b.model->remoteItems().isEmpty());
        // A delete requested after the switch must send no remove to the old site.
        QCoro::waitFor(b.model->deleteRemote({remoteFile(".", "big.bin")}));
        QVERIFY(!b.storage.calls().join(QLatin1Char(' ')).contains(QStringLiteral("remove")));
        QTRY_VERIFY(!b.model->isConnected());
        QCOMPARE(b.model->status(), QStringLiteral("Disconnected"));
        // The delete-site question names the site now in the form.
        QCOMPARE(b.model->deleteSiteQuestion(), QStringLiteral("Delete the saved site “Other”?"));

        b.connectTo(other, QStringLiteral("/"));
        // Starting a new site also disconnects from the connected one.
        b.model->newSite(StorageKind::s3);
        QTRY_VERIFY(!b.model->isConnected());
    }

    void failedTransfersShowInTheStatus()
    {
        Browser b;
        b.start();
        b.connectTo(StorageSite::blank(StorageKind::ftp), QStringLiteral("/"));
        b.storage.failures.insert(QStringLiteral("upload /l/a -> /a"), QStringLiteral("553 Could not create file."));
        QCoro::waitFor(b.model->upload({LocalItem{"a", "/l/a", false, 1, std::nullopt}}));
        QCOMPARE(jobTexts(b.model->jobs()), QStringList{"up a: 553 Could not create file. (failed)"});
        // The listing after the batch does not wipe the reason out.
        QCOMPARE(b.model->status(), QStringLiteral("Upload of “a” failed — 553 Could not create file."));

        // A folder that cannot be read: nothing is made for it.
        b.storage.failures.insert(QStringLiteral("list /docs"), QStringLiteral("550 No access."));
        // The failing listing is the one the download makes to read the folder's contents.
        QCoro::waitFor(b.model->download({remoteFolder("/", "docs")}));
        QCOMPARE(b.model->status(), QStringLiteral("Download of “docs” failed — 550 No access."));
        QCOMPARE(jobTexts(b.model->jobs()).first(), QStringLiteral("down docs: 550 No access. (failed)"));
        // Because the folder could not be read, no local folder is created for it.
        QVERIFY(!QFileInfo::exists(b.home.filePath(QStringLiteral("docs"))));
    }

    void namesThatHideOrReorderTextAreShownEscaped_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        // Built from code points: the characters themselves would reorder this source text too.
        const auto text = [](std::initializer_list<char16_t> units) { return QString(reinterpret_cast<const QChar *>(units.begin()), qsizetype(units.size())); };
        QTest::newRow("right-to-left override") << QStringLiteral("invoice") + text({0x202E}) + QStringLiteral("txt.exe")
                                                << "invoice\\u202etxt.exe";
        QTest::newRow("isolates") << text({u'a', 0x2067, u'b', 0x2069}) << "a\\u2067b\\u2069";
        QTest::newRow("marks") << text({0x200F, 0x200E, 0x061C}) << "\\u200f\\u200e\\u061c";
        QTest::newRow("embedding and pop") << text({0x202A, u'x', 0x202C}) << "\\u202ax\\u202c";
        QTest::newRow("line break") << QStringLiteral("two\nlines") << "two\\x0alines";
        QTest::newRow("escape") << QStringLiteral("\x1b]0;title\x07") << "\\x1b]0;title\\x07";
        // Letters of any script, right-to-left ones included, are left as they are; only invisible
        // controls are escaped.
        QTest::newRow("plain letters stay") << QStringLiteral("résumé שלום.txt") << QStringLiteral("résumé שלום.txt");
    }
    void namesThatHideOrReorderTextAreShownEscaped()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QCOMPARE(displayName(name), shown);
    }

    void aNewServerIsAskedAboutBeforeConnecting_data()
    {
        QTest::addColumn<bool>("trust");
        QTest::newRow("trusted") << true;
        QTest::newRow("refused") << false;
    }
    void aNewServerIsAskedAboutBeforeConnecting()
    {
        QFETCH(bool, trust);
        Browser b;
        b.start();
        // Setting a key type makes the fake present a server key the model has not seen before.
        b.storage.newHostKeyType = QStringLiteral("ssh-ed25519");
        b.storage.listings.insert(QStringLiteral("list ."), {});
        StorageSite site = StorageSite::blank(StorageKind::sftp);
        site.name = QStringLiteral("box");
        b.model->selectSite(site);
        // The task is kept unawaited, so the question can be read and answered while the connect
        // waits.
        QCoro::Task<> connecting = b.model->connectSite();
        // QTRY waits until the model has announced its question.
        QTRY_VERIFY(b.model->hostKeyQuestion().has_value());
        QCOMPARE(b.model->hostKeyQuestion()->key.keyType, QStringLiteral("ssh-ed25519"));
        QCOMPARE(b.model->hostKeyQuestion()->siteName, QStringLiteral("box"));
        QVERIFY(!b.storage.calls().contains(QStringLiteral("connect"))); // nothing sent yet
        b.model->answerHostKey(trust);
        QCoro::waitFor(std::move(connecting));
        // The question is cleared whichever answer was given.
        QVERIFY(!b.model->hostKeyQuestion().has_value());
        QCOMPARE(b.model->isConnected(), trust);
        // A refused key leaves the model disconnected, with its own status text.
        QCOMPARE(b.model->status(), trust ? QStringLiteral("Connected to box") : QStringLiteral("Host key not trusted"));
    }
    // The remote pane shows what the filter and the hidden choice leave, in the pane's order; a
    // filter ends with its folder; order and hidden choice outlive the model.
    void panesShowTheFilteredRowsInTheirOrder()
    {
        Browser b;
        b.start();
        b.storage.listings.insert(QStringLiteral("list /dir"), {});
        b.connectTo(b.save(StorageKind::ftp, QStringLiteral("box")), QStringLiteral("/"),
                    {RemoteItem{".env", "/.env", false, 1, std::nullopt}, RemoteItem{"b10.txt", "/b10.txt", false, 7, std::nullopt},
                     RemoteItem{"B9.txt", "/B9.txt", false, 300, std::nullopt}, remoteFolder("/", "dir")});
        const auto shown = [&] {
            QStringList names;
            for (const RemoteItem &item : b.model->remoteItems())
                names.append(item.name);
            return names;
        };
        // The hidden .env is left out, and the folder comes first.
        QCOMPARE(shown(), (QStringList{"dir", "B9.txt", "b10.txt"}));
        b.model->setShowHidden(true);
        QCOMPARE(shown(), (QStringList{"dir", ".env", "B9.txt", "b10.txt"}));
        // A descending size sort orders the files 300, 7, then 1, with the folder still first.
        b.model->sortBy(FileBrowserModel::Pane::remote, SortChoice{SortColumn::size, Qt::DescendingOrder});
        QCOMPARE(shown(), (QStringList{"dir", "B9.txt", "b10.txt", ".env"}));
        QSignalSpy filterChanged(b.model.get(), &FileBrowserModel::filterChanged);
        // The filter keeps only names containing "b1", so B9.txt and the folder drop out; the
        // local pane's filter is untouched.
        b.model->setFilter(FileBrowserModel::Pane::remote, QStringLiteral("b1"));
        QCOMPARE(shown(), QStringList{"b10.txt"});
        QCOMPARE(b.model->filter(FileBrowserModel::Pane::local), QString());
        // Opening a folder clears the remote filter, which makes the second filterChanged
        // emission.
        QCoro::waitFor(b.model->openRemote(remoteFolder("/", "dir")));
        QCOMPARE(b.model->remotePath(), QStringLiteral("/dir"));
        QCOMPARE(b.model->filter(FileBrowserModel::Pane::remote), QString());
        QCOMPARE(filterChanged.size(), 2);

        // A second model reads the same settings, so the hidden choice and the remote sort carry
        // over, while the local sort stays at its default.
        Browser later;
        later.start();
        QVERIFY(later.model->showsHidden());
        QCOMPARE(later.model->sortChoice(FileBrowserModel::Pane::remote), (SortChoice{SortColumn::size, Qt::DescendingOrder}));
        QCOMPARE(later.model->sortChoice(FileBrowserModel::Pane::local), SortChoice{});
    }

    void unsavedEditsOfTheForm_data()
    {
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("unsaved");
        // A selected saved site left as stored has no edits, and neither does an untouched new
        // blank; a typed host counts as an edit in both cases.
        QTest::newRow("saved site as saved") << true << "" << false;
        QTest::newRow("saved site, host typed") << true << "ftp.example" << true;
        QTest::newRow("new site, blank") << false << "" << false;
        QTest::newRow("new site, host typed") << false << "ftp.example" << true;
    }
    void unsavedEditsOfTheForm()
    {
        QFETCH(bool, saved);
        QFETCH(QString, host);
        QFETCH(bool, unsaved);
        Browser b;
        b.start();
        if (saved)
            b.model->selectSite(b.save(StorageKind::ftp, QStringLiteral("box")));
        else
            b.model->newSite(StorageKind::ftp);
        StorageSite draft = b.model->draft();
        if (!host.isEmpty())
            draft.host = host;
        b.model->setDraft(draft);
        QCOMPARE(b.model->draftHasUnsavedEdits(), unsaved);
        b.model->saveDraft();
        // Saving makes the stored site match the draft, so the form has no unsaved edits
        // afterwards.
        QVERIFY(!b.model->draftHasUnsavedEdits());
    }

private:
    // The temporary folder lives as long as the test object, so the settings written during the
    // run are removed with it.
    QTemporaryDir m_config;
};

// The main function builds a QCoreApplication without a GUI and runs every test slot of the class.
QTEST_GUILESS_MAIN(TestFileBrowserModel)
#include "tst_filebrowsermodel.moc"

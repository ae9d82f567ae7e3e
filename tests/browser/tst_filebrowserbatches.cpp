// The browser's batches over the fake service: the replace rules a batch follows, folders moved
// whole under one job, rename without replacing, and deletes that say what goes.
#include "BrowserFixture.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QTimeZone>
#include <QSettings>
#include <QTemporaryDir>

namespace {

// Fixed UTC reference time for the replace rows: a row's minutes are added to it, so 0 is 12:00
// and 60 is 13:00 on the same day, and the two sides compare without any local time zone.
const QDateTime noon(QDate(2024, 5, 1), QTime(12, 0), QTimeZone::utc());

// The writes a run asked of the service: "upload …", "download …" and "resume" calls.
QStringList moves(const FakeStorage &storage)
{
    QStringList found;
    for (const QString &call : storage.calls()) {
        // Only writes count. "upload " and "download " are matched with their trailing space, and
        // "resume" must be the whole call. Listings, mkdir, rename and remove never appear, so an
        // empty result means nothing was moved.
        if (call.startsWith(QStringLiteral("upload ")) || call.startsWith(QStringLiteral("download ")) || call == QLatin1String("resume"))
            found.append(call);
    }
    return found;
}

// Fills the file with `size` copies of 'x'. Only the size and the date matter to the replace
// rules, not the bytes.
void writeFile(const QString &path, qint64 size, const std::optional<QDateTime> &modified = std::nullopt)
{
    // Parent folders are made first, so nested paths such as "tree/sub/b.txt" can be written in
    // one call.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'x'));
    QVERIFY(file.flush()); // before the date is set: a later write would move it to now
    if (modified)
        QVERIFY(file.setFileTime(*modified, QFileDevice::FileModificationTime));
}

// The questions the model puts, each answered at once with the next of `answers` (then Skip).
struct Answering {
    // Each question the model put, in the order it was asked.
    QList<ReplaceQuestion> questions;
    Answering(FileBrowserModel &model, QList<ReplaceAnswer> answers)
    {
        // The answer list is captured by value, and `this` is captured too, so the Answering must
        // stay alive for as long as the model may still ask.
        QObject::connect(&model, &FileBrowserModel::replaceQuestionChanged, &model, [this, &model, answers] {
            // A change to no question, such as the one after an answer, is ignored so that only
            // real questions are recorded and answered.
            if (!model.replaceQuestion())
                return;
            questions.append(*model.replaceQuestion());
            // The first question gets answers[0], the second answers[1], and so on. value() falls
            // back to skip when the list runs out, so with one answer given a second question is
            // skipped.
            model.answerReplace(answers.value(questions.size() - 1, ReplaceAnswer::skip));
        });
    }
};

} // namespace

class TestFileBrowserBatches : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QSettings on this platform writes under XDG_CONFIG_HOME, so pointing it at a temporary
    // folder before any test runs keeps the delete setting out of the user's own configuration.
    void initTestCase() { qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path())); }

    // One file that is there already, answered once: what moves, and whether Resume was offered
    // (only where the target is smaller and the site continues that direction).
    void replaceAnswers_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<int>("kind");
        QTest::addColumn<qint64>("existingSize");
        QTest::addColumn<int>("existingMinutes"); // after noon; -1: the date is not known
        QTest::addColumn<qint64>("incomingSize");
        QTest::addColumn<int>("incomingMinutes");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("resumeOffered");
        QTest::addColumn<QString>("outcome"); // write, resume or skip
        QTest::addColumn<QString>("status");
        // The columns hold the enums as ints, and the test casts them back. For example,
        // StorageKind(kind) rebuilds the site kind.
        const int ftp = int(StorageKind::ftp), sftp = int(StorageKind::sftp), s3 = int(StorageKind::s3);
        const int newer = int(ReplaceAnswer::replaceIfNewer), resume = int(ReplaceAnswer::resume);
        // Local copy at 12:00, remote copy at 13:00: the incoming file is newer, so "replace if
        // newer" writes it.
        QTest::newRow("download, newer replaces") << false << ftp << qint64(100) << 0 << qint64(100) << 60 << newer << false << "write" << "Downloaded";
        QTest::newRow("download, older stays") << false << ftp << qint64(100) << 60 << qint64(100) << 0 << newer << false << "skip"
                                               << "Skipped — not newer";
        QTest::newRow("upload, same age stays") << true << sftp << qint64(100) << 0 << qint64(100) << 0 << newer << false << "skip"
                                                << "Skipped — not newer";
        // An existing remote file with no known date (-1) is never treated as older, so "replace
        // if newer" keeps it.
        QTest::newRow("upload, date unknown stays") << true << ftp << qint64(100) << -1 << qint64(100) << 60 << newer << false << "skip"
                                                    << "Skipped — not newer";
        QTest::newRow("upload, newer replaces") << true << s3 << qint64(100) << 0 << qint64(5) << 60 << newer << false << "write"
                                                << "Uploaded";
        // The local copy holds 40 of 100 bytes and the site can continue downloads, so Resume is
        // offered and a "resume" call follows.
        QTest::newRow("download from s3, smaller resumes") << false << s3 << qint64(40) << 0 << qint64(100) << 0 << resume << true
                                                           << "resume" << "Downloaded";
        QTest::newRow("upload to sftp, smaller resumes") << true << sftp << qint64(40) << 0 << qint64(100) << 0 << resume << true
                                                         << "resume" << "Uploaded";
        // Same sizes as the row above, but the site cannot continue uploads. Resume is not
        // offered, and answering it anyway moves nothing.
        QTest::newRow("upload to s3 cannot resume") << true << s3 << qint64(40) << 0 << qint64(100) << 0 << resume << false << "skip"
                                                    << "Skipped";
        // The target is larger than the incoming file, so there is nothing to continue and Resume
        // is not offered.
        QTest::newRow("larger target, no resume") << false << ftp << qint64(200) << 0 << qint64(100) << 0 << resume << false << "skip"
                                                  << "Skipped";
    }
    void replaceAnswers()
    {
        QFETCH(bool, upload);
        QFETCH(int, kind);
        QFETCH(qint64, existingSize);
        QFETCH(int, existingMinutes);
        QFETCH(qint64, incomingSize);
        QFETCH(int, incomingMinutes);
        QFETCH(int, answer);
        QFETCH(bool, resumeOffered);
        QFETCH(QString, outcome);
        QFETCH(QString, status);
        // at(-1) gives no date; at(60) gives noon plus 3600 seconds.
        const auto at = [](int minutes) { return minutes < 0 ? std::nullopt : std::optional<QDateTime>(noon.addSecs(minutes * 60)); };

        Browser b;
        QTemporaryDir elsewhere;
        StorageSite site = StorageSite::blank(StorageKind(kind));
        site.bucket = QStringLiteral("b");
        // Starting folder per kind: "/" for FTP, "." for SFTP, and for an object store the bucket
        // named in site.bucket.
        const QString folder = kind == int(StorageKind::ftp) ? QStringLiteral("/") : kind == int(StorageKind::sftp) ? QStringLiteral(".") : QStringLiteral("b");
        // `there` is the remote side of the clash. For an upload it is the existing target, so it
        // takes the existing size and date; for a download it is the incoming source, so it takes
        // the incoming ones. Example: "upload, newer replaces" gives it 100 bytes at 12:00 against
        // a local 5 bytes at 13:00.
        const RemoteItem there{"f.txt", normalizeRemotePath(folder + QStringLiteral("/f.txt")), false,
                               upload ? existingSize : incomingSize, at(upload ? existingMinutes : incomingMinutes)};
        // For a download, the clashing file is the one already in the local folder the model
        // starts in.
        if (!upload)
            writeFile(b.home.filePath(QStringLiteral("f.txt")), existingSize, at(existingMinutes));
        b.start();
        // Only an upload needs the existing file in the remote listing. A download is given
        // `there` directly and meets its clash locally.
        b.connectTo(site, folder, upload ? QList<RemoteItem>{there} : QList<RemoteItem>{});
        Answering answering(*b.model, {ReplaceAnswer(answer)});
        if (upload) {
            writeFile(elsewhere.filePath(QStringLiteral("f.txt")), incomingSize, at(incomingMinutes));
            QCoro::waitFor(b.model->upload(FileBrowserModel::localItemsAt({elsewhere.filePath(QStringLiteral("f.txt"))})));
        } else {
            QCoro::waitFor(b.model->download({there}));
        }

        // Every row asks exactly once, including the rows that end in a skip.
        QCOMPARE(answering.questions.size(), 1);
        QCOMPARE(answering.questions.first().canResume, resumeOffered);
        QCOMPARE(answering.questions.first().existingSize, existingSize);
        QCOMPARE(answering.questions.first().incomingSize, incomingSize);
        const QStringList moved = moves(b.storage);
        // A "resume" call appears only in the resume rows, and no write at all appears in the skip
        // rows.
        QCOMPARE(moved.contains(QStringLiteral("resume")), outcome == QLatin1String("resume"));
        QCOMPARE(moved.isEmpty(), outcome == QLatin1String("skip"));
        QCOMPARE(b.model->jobs().size(), 1);
        QCOMPARE(b.model->jobs().first().job.status, status);
        QVERIFY(!b.model->jobs().first().job.failed);
        // A skipped download leaves the local file at its old size.
        if (!upload && outcome == QLatin1String("skip"))
            QCOMPARE(QFileInfo(b.home.filePath(QStringLiteral("f.txt"))).size(), existingSize);
    }

    // A folder goes as one job: its folders made (empty ones too), its files in turn; a file that
    // fails is counted and the rest go on; a link out of the folder is listed as skipped.
    void aFolderIsOneJobThatGoesOnPastAFailure_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("upload") << true;
        QTest::newRow("download") << false;
    }
    void aFolderIsOneJobThatGoesOnPastAFailure()
    {
        QFETCH(bool, upload);
        Browser b;
        QTemporaryDir elsewhere;
        const QString last = QStringLiteral("z ü.txt");
        if (upload) {
            const QString tree = elsewhere.filePath(QStringLiteral("tree"));
            // Three files of 10, 20 and 30 bytes give the 60-byte upload total checked below.
            writeFile(tree + QStringLiteral("/a.txt"), 10);
            QVERIFY(QDir(tree).mkdir(QStringLiteral("empty")));
            writeFile(tree + QStringLiteral("/sub/b.txt"), 20);
            writeFile(tree + QLatin1Char('/') + last, 30);
            // A link from inside the folder to the system's etc folder, which the upload must list
            // as skipped and not follow.
            QVERIFY(QFile::link(QDir::rootPath() + QStringLiteral("etc"), tree + QStringLiteral("/out")));
            // The failure key is the fake service's call text for that one file, local path then
            // remote path, so only sub/b.txt fails.
            b.storage.failures.insert(QStringLiteral("upload %1/sub/b.txt -> /tree/sub/b.txt").arg(tree), QStringLiteral("553 Denied."));
        } else {
            // The same shape on the remote side: a.txt, an empty folder, sub holding b.txt, and
            // the last file.
            b.storage.listings.insert(QStringLiteral("list /tree"), {remoteFile("/tree", "a.txt"), remoteFolder("/tree", "empty"),
                                                                     remoteFolder("/tree", "sub"), remoteFile("/tree", last)});
            b.storage.listings.insert(QStringLiteral("list /tree/sub"), {remoteFile("/tree/sub", "b.txt")});
            b.storage.failures.insert(QStringLiteral("download /tree/sub/b.txt"), QStringLiteral("553 Denied."));
        }
        b.start();
        StorageSite site = StorageSite::blank(StorageKind::ftp);
        site.name = QStringLiteral("Box");
        b.connectTo(site, QStringLiteral("/"));
        QSignalSpy batches(b.model.get(), &FileBrowserModel::batchFinished);
        if (upload)
            QCoro::waitFor(b.model->upload(FileBrowserModel::localItemsAt({elsewhere.filePath(QStringLiteral("tree"))})));
        else
            QCoro::waitFor(b.model->download({remoteFolder("/", "tree")}));

        const QString direction = upload ? QStringLiteral("up") : QStringLiteral("down");
        // The skipped link is reported as a job of its own ahead of the folder's row, which is why
        // the folder entry is taken as jobs().last().
        QStringList expected{direction + QStringLiteral(" tree: 1 of 3 files failed — “tree/sub/b.txt”: 553 Denied. (failed)")};
        if (upload)
            expected.prepend(QStringLiteral("up tree/out: Skipped — a symbolic link leading out of the folder"));
        QCOMPARE(jobTexts(b.model->jobs()), expected);
        const TransferEntry &folder = b.model->jobs().last();
        QVERIFY(folder.isFolder);
        // The failed file still counts as done: 3 of 3 files were dealt with, one of them
        // unsuccessfully.
        QCOMPARE(folder.filesDone, 3);
        QCOMPARE(folder.filesTotal, 3);
        QCOMPARE(folder.bytesDone, folder.bytesTotal);
        QCOMPARE(folder.bytesTotal, upload ? 60 : 300);
        if (upload) {
            QStringList made;
            // Each mkdir or upload call is reduced to its verb and remote path. For uploads that
            // is the part after " -> ".
            for (const QString &call : b.storage.calls()) {
                if (call.startsWith(QStringLiteral("mkdir ")) || call.startsWith(QStringLiteral("upload ")))
                    made.append(call.section(QLatin1Char(' '), 0, 0) + QLatin1Char(' ')
                                + (call.contains(QStringLiteral(" -> ")) ? call.section(QStringLiteral(" -> "), -1) : call.section(QLatin1Char(' '), 1)));
            }
            // The walk goes in name order, making each folder when it is reached and finishing its
            // contents before the next name. So "sub" and sub/b.txt come before the last file, and
            // the empty folder is still made.
            QCOMPARE(made, (QStringList{"mkdir /tree", "upload /tree/a.txt", "mkdir /tree/empty", "mkdir /tree/sub",
                                        "upload /tree/sub/b.txt", "upload /tree/" + last}));
        } else {
            const QDir tree(b.home.filePath(QStringLiteral("tree")));
            QCOMPARE(tree.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name), (QStringList{"a.txt", "empty", "sub", last}));
            QVERIFY(QFileInfo(tree.filePath(QStringLiteral("empty"))).isDir());
            // The folder for the failed file is made but stays empty, so no partial b.txt is left
            // behind.
            QVERIFY(QDir(tree.filePath(QStringLiteral("sub"))).isEmpty());
        }
        QCOMPARE(batches.size(), 1);
        // batchFinished carries the TransferBatch as its first argument.
        const auto batch = batches.first().first().value<TransferBatch>();
        QCOMPARE(batch.files, 3);
        QCOMPARE(batch.failed, 1);
        QCOMPARE(batch.body(), (upload ? QStringLiteral("1 of 3 files to Box — “tree/sub/b.txt”: 553 Denied.")
                                       : QStringLiteral("1 of 3 files from Box — “tree/sub/b.txt”: 553 Denied.")));
        QVERIFY(b.model->status().contains(QStringLiteral("1 of 3 files failed")));
    }

    // "Replace all" given inside a folder holds for the rest of the batch, the folder's files and
    // the files chosen beside it.
    void replaceAllHoldsAcrossTheBatch()
    {
        Browser b;
        b.storage.listings.insert(QStringLiteral("list /tree"), {remoteFile("/tree", "a.txt"), remoteFile("/tree", "b.txt")});
        // All three chosen files already exist locally, so each one would ask without "Replace
        // all".
        writeFile(b.home.filePath(QStringLiteral("tree/a.txt")), 1);
        writeFile(b.home.filePath(QStringLiteral("tree/b.txt")), 1);
        writeFile(b.home.filePath(QStringLiteral("c.txt")), 1);
        b.start();
        b.connectTo(StorageSite::blank(StorageKind::ftp), QStringLiteral("/"));
        Answering answering(*b.model, {ReplaceAnswer::replaceAll});
        QCoro::waitFor(b.model->download({remoteFolder("/", "tree"), remoteFile("/", "c.txt")}));
        // One answer inside the folder covered its second file and the separately chosen c.txt as
        // well.
        QCOMPARE(answering.questions.size(), 1);
        // The question names the folder within the batch apart from the file name.
        QCOMPARE(answering.questions.first().folder, QStringLiteral("tree"));
        QCOMPARE(answering.questions.first().name, QStringLiteral("a.txt"));
        QCOMPARE(moves(b.storage), (QStringList{"download /tree/a.txt", "download /tree/b.txt", "download /c.txt"}));
    }

    // Cancel on a folder's row ends the whole folder: the file on its way stops, no later one starts.
    void cancelEndsTheWholeFolder()
    {
        Browser b;
        QTemporaryDir elsewhere;
        for (const char *name : {"a", "b", "c"})
            writeFile(elsewhere.filePath(QStringLiteral("tree/") + QLatin1String(name)), 5);
        b.start();
        b.connectTo(StorageSite::blank(StorageKind::ftp), QStringLiteral("/"));
        QSignalSpy batches(b.model.get(), &FileBrowserModel::batchFinished);
        // While set, the fake service stops each transfer once it starts and signals
        // transferStarted, so the cancel lands on the first file.
        b.storage.holdTransfers = true;
        QCoro::Task<> upload = b.model->upload(FileBrowserModel::localItemsAt({elsewhere.filePath(QStringLiteral("tree"))}));
        // Waits, up to 30 s, until the first file's transfer is actually under way before
        // cancelling.
        QVERIFY(QTest::qWaitFor([&] { return b.storage.transferStarted.tryAcquire(); }, 30'000));
        b.model->cancelJob(b.model->jobs().first().job.id);
        QCoro::waitFor(std::move(upload));
        b.storage.holdTransfers = false;
        QCOMPARE(jobTexts(b.model->jobs()), QStringList{"up tree: Cancelled (failed)"});
        // Only the file that had started was asked of the service; the other two never began.
        QCOMPARE(moves(b.storage).size(), 1);
        QCOMPARE(batches.size(), 1);
        // All three files count as failed: the stopped one and the two that never started.
        QCOMPARE(batches.first().first().value<TransferBatch>().failed, 3);
    }

    // A rename never replaces: a name in use is refused with the reason, either pane.
    void renameRefusesNamesInUse_data()
    {
        QTest::addColumn<bool>("remote");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("renamed");
        QTest::addColumn<QString>("status");
        for (const bool remote : {true, false}) {
            const char *pane = remote ? "remote" : "local";
            QTest::addRow("%s, free", pane) << remote << "b.txt" << true << "Renamed “a.txt” to “b.txt”";
            QTest::addRow("%s, in use", pane) << remote << "c.txt" << false << "“c.txt” already exists here; nothing was renamed";
            // A name with a path in it is refused before any existence check, so this row never
            // reaches the service or the disk.
            QTest::addRow("%s, leaves the folder", pane) << remote << "../b.txt" << false
                                                         << "Refused: “../b.txt” is not a plain file name";
        }
    }
    void renameRefusesNamesInUse()
    {
        QFETCH(bool, remote);
        QFETCH(QString, name);
        QFETCH(bool, renamed);
        QFETCH(QString, status);
        Browser b;
        writeFile(b.home.filePath(QStringLiteral("a.txt")), 1);
        writeFile(b.home.filePath(QStringLiteral("c.txt")), 2);
        b.start();
        b.connectTo(StorageSite::blank(StorageKind::ftp), QStringLiteral("/"), {remoteFile("/", "a.txt"), remoteFile("/", "c.txt")});
        if (remote) {
            QCoro::waitFor(b.model->renameRemote(remoteFile("/", "a.txt"), name));
            // The service sees a rename call only when the name is free. The refused rows issue
            // none, as the count on the next line checks.
            QCOMPARE(b.storage.calls().contains(QStringLiteral("rename /a.txt -> /") + name), renamed);
            QCOMPARE(b.storage.calls().filter(QStringLiteral("rename ")).size(), renamed ? 1 : 0);
        } else {
            QCoro::waitFor(b.model->renameLocal(FileBrowserModel::localItemsAt({b.home.filePath(QStringLiteral("a.txt"))}).first(), name));
            QCOMPARE(QFileInfo::exists(b.home.filePath(QStringLiteral("a.txt"))), !renamed);
            // c.txt keeps its 2 bytes whether or not the rename went ahead.
            QCOMPARE(QFileInfo(b.home.filePath(QStringLiteral("c.txt"))).size(), 2); // never replaced
        }
        QCOMPARE(b.model->status(), status);
    }

    // Object stores rename by copying, and the window is given the words to say so.
    void renameNoteOnObjectStores()
    {
        Browser b;
        b.start();
        StorageSite site = StorageSite::blank(StorageKind::s3);
        site.name = QStringLiteral("Bucket site");
        // An object store site is entered with no starting path.
        b.connectTo(site, QString());
        QVERIFY(b.model->renameNote().startsWith(QStringLiteral("Bucket site cannot rename in place")));
        // Connecting to a file server afterwards clears the note, so the note follows the current
        // site.
        b.connectTo(StorageSite::blank(StorageKind::sftp), QStringLiteral("."));
        QCOMPARE(b.model->renameNote(), QString());
    }

    // Deleting a folder names what goes, counted beforehand, whatever the setting; files alone
    // ask only while the setting is on.
    void deleteNamesWhatGoes_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("askSetting");
        QTest::addColumn<QString>("question"); // empty: deleted without one
        QTest::newRow("folder") << true << true << "Delete 4 files and 2 folders from Box?";
        QTest::newRow("folder, asking off") << true << false << "Delete 4 files and 2 folders from Box?";
        QTest::newRow("file") << false << true << "Delete “a” from Box?";
        QTest::newRow("file, asking off") << false << false << "";
    }
    void deleteNamesWhatGoes()
    {
        QFETCH(bool, folder);
        QFETCH(bool, askSetting);
        QFETCH(QString, question);
        // Written into the temporary configuration folder set up in initTestCase.
        QSettings().setValue(QStringLiteral("tesmor.askBeforeDeleting"), askSetting);
        // Removes the setting on any exit, including a failed comparison, so the next row starts
        // from the default.
        auto restore = qScopeGuard([] { QSettings().remove(QStringLiteral("tesmor.askBeforeDeleting")); });
        Browser b;
        // /d holds x, the folder e and y, and e holds z. With "a" beside it, that counts 4 files
        // (a, x, y, z) and 2 folders (d, e).
        b.storage.listings.insert(QStringLiteral("list /d"), {remoteFile("/d", "x"), remoteFolder("/d", "e"), remoteFile("/d", "y")});
        b.storage.listings.insert(QStringLiteral("list /d/e"), {remoteFile("/d/e", "z")});
        b.start();
        StorageSite site = StorageSite::blank(StorageKind::ftp);
        site.name = QStringLiteral("Box");
        b.connectTo(site, QStringLiteral("/"));
        QList<RemoteItem> items{remoteFile("/", "a")};
        if (folder)
            items.append(remoteFolder("/", "d"));
        QSignalSpy asked(b.model.get(), &FileBrowserModel::deleteConfirmationAsked);
        QCoro::waitFor(b.model->requestDelete(items));
        QCOMPARE(asked.size(), question.isEmpty() ? 0 : 1);
        // When a question is asked, nothing is removed before it is answered. Without one, the
        // removal happens straight away.
        QCOMPARE(b.storage.calls().filter(QStringLiteral("remove ")).isEmpty(), !question.isEmpty());
        if (question.isEmpty())
            return;
        QCOMPARE(asked.first().first().toString(), question);
        // The items to delete are taken from the signal's last argument, as a window answering the
        // question would pass them.
        QCoro::waitFor(b.model->deleteRemote(asked.first().last().value<QList<RemoteItem>>()));
        const QStringList removed = b.storage.calls().filter(QStringLiteral("remove "));
        // Each folder's files, then its folders, then itself.
        const QStringList all{"remove /a", "remove /d/x", "remove /d/y", "remove /d/e/z", "remove /d/e/", "remove /d/"};
        // Folders are removed with a trailing slash, and only after everything inside them.
        // Without the folder, only "remove /a" is expected.
        QCOMPARE(removed, folder ? all : all.mid(0, 1));
    }

    // A folder that cannot be counted is not deleted, and the status says why.
    void deleteOfAFolderThatCannotBeReadAsksNothing()
    {
        Browser b;
        // Counting needs the folder's listing, so a failed listing stops the delete before any
        // question.
        b.storage.failures.insert(QStringLiteral("list /d"), QStringLiteral("550 No access."));
        b.start();
        b.connectTo(StorageSite::blank(StorageKind::ftp), QStringLiteral("/"));
        QSignalSpy asked(b.model.get(), &FileBrowserModel::deleteConfirmationAsked);
        QCoro::waitFor(b.model->requestDelete({remoteFolder("/", "d")}));
        QCOMPARE(asked.size(), 0);
        // The service's own message is carried into the status.
        QCOMPARE(b.model->status(), QStringLiteral("Nothing was deleted: the folder could not be read — 550 No access."));
    }

private:
    // Lives for the whole test case, so XDG_CONFIG_HOME points at an existing folder from
    // initTestCase to the end.
    QTemporaryDir m_config;
};

QTEST_GUILESS_MAIN(TestFileBrowserBatches)
#include "tst_filebrowserbatches.moc"

#pragma once

#include "browser/BrowserTexts.h"
#include "storage/StorageClient.h"
#include "storage/StorageModel.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tesmor {

// One row of the transfer list: the job as the user reads it, and how far it has got.
struct TransferEntry {
    TransferJob job;
    qint64 bytesDone = 0;
    qint64 bytesTotal = -1; // -1 while unknown
    double bytesPerSecond = 0;
    bool waiting = false; // queued behind earlier jobs of its batch; not handed to a client yet
    // A folder's row: its files moved, skipped or failed so far, of how many (-1: a single file, or
    // a folder not walked yet). The bytes above are then those of all its files.
    int filesDone = 0;
    int filesTotal = -1;
    bool isFolder = false;
};

// What the user decides when a transfer would replace a file that is already there.
enum class ReplaceAnswer {
    skip,       // leave the file there, move nothing
    replace,    // this one
    replaceAll, // this one and every later one of the same batch, without asking again
    keepBoth,   // move it under the next free name: "NAME (1).ext", "NAME (2).ext", ...
    replaceIfNewer, // this one and every later one of the batch, each only when the incoming file is newer
    resume,     // continue the transfer an earlier attempt left (offered when the target is smaller)
};

// What a batch does with files already there once the user answered for all of it.
enum class BatchRule { ask, replaceAll, replaceIfNewer };

// How one file that is already there is settled.
struct Settled {
    enum class How { skip, write, resume };
    How how = How::skip;
    QString name;    // the name to write under: its own, or a free one for "Keep both"
    QString skipped; // why it is skipped, as its job says
};

// A transfer that would replace a file: both files, as the user compares them.
struct ReplaceQuestion {
    TransferKind kind = TransferKind::upload; // upload: the site's file would go; download: the local one
    QString name;
    QString siteName;
    qint64 existingSize = 0;
    std::optional<QDateTime> existingModified;
    qint64 incomingSize = 0;
    std::optional<QDateTime> incomingModified;
    bool moreInBatch = false; // later files of the same batch could be replaced too
    bool canResume = false;   // the target is smaller and the site can continue this transfer
    QString folder;           // where `name` is below the batch's folder ("docs/2024"); empty at its top
};

// The files of one upload or download, once every job of it has ended.
struct TransferBatch {
    TransferKind kind = TransferKind::upload;
    QString siteName;
    int files = 0;
    int failed = 0;       // cancelled ones included
    QString firstFailure; // the status of the first job that failed

    // As a notification tells it: a title and a line.
    QString summary() const;
    QString body() const;
};

// The second connection of a site, made unconnected with the first and connected by the first
// transfer that needs it. Transfers of one site share it.
struct TransferLink {
    std::shared_ptr<StorageClient> client;
    std::mutex mutex;
    bool connected = false;

    // On the client's worker.
    void connectOnce();
};

// The name "Keep both" gives: "NAME (n).ext" with the smallest n that `taken` does not know.
QString keepBothName(const QString &name, const std::function<bool(const QString &)> &taken);

// The transfer list and what runs it: jobs listed as a batch is asked for, each handed to the
// transfer connection in its turn, its progress, its cancel, and the question asked when a file
// would be replaced. Plain logic on the UI thread; the moves run on the client's worker.
class TransferQueue : public QObject {
    Q_OBJECT

public:
    explicit TransferQueue(QObject *parent = nullptr);
    ~TransferQueue() override;

    const QList<TransferEntry> &jobs() const { return m_jobs; } // newest first
    const std::optional<ReplaceQuestion> &replaceQuestion() const { return m_replaceQuestion; }
    const TransferEntry *findJob(const QUuid &id) const;

    // Every job of a batch is listed (waiting) when the batch is asked for, so any of them can be
    // cancelled before its turn; ids in the batch's order.
    // `folders` marks the names that are folders (same length as `names`, or empty: none).
    QList<QUuid> addWaitingJobs(TransferKind kind, const QString &siteName, const QStringList &names,
                                const QList<bool> &folders = {});
    // The job's turn: false when it was cancelled while it waited.
    bool startJob(const QUuid &id);
    void finishJob(const QUuid &id, const QString &status, bool failed);
    // Stops a running job; a waiting one ends "Cancelled" and never starts.
    void cancelJob(const QUuid &id);

    // A file of a batch that is already there: whether and how it is written. Asks unless an
    // earlier answer of the batch set its rule.
    using Taken = std::function<bool(const QString &name)>;
    QCoro::Task<Settled> settleExisting(std::shared_ptr<BatchRule> rule, ReplaceQuestion question, Taken taken);
    // The name a job shows, after "Keep both" gave it another.
    void renameJob(const QUuid &id, const QString &name);
    // The answer to replaceQuestion().
    void answerReplace(ReplaceAnswer answer);

    // Runs one job's move over the transfer connection and ends the job with its outcome.
    using Move = std::function<void(StorageClient &, const TransferControl &)>; // on the worker
    QCoro::Task<> transfer(std::shared_ptr<TransferLink> link, QUuid jobId, Move move);

    // A folder job: its files move one after another under its one row, its progress and its
    // cancel. beginFolder() is its turn (false when it was cancelled while it waited); the walk
    // and every file run under folderControl() until finishFolder().
    bool beginFolder(const QUuid &id);
    std::shared_ptr<const TransferControl> folderControl(const QUuid &id) const;
    void setFolderSize(const QUuid &id, int files, qint64 bytes);
    // Runs one file of the folder over the transfer connection; the failure, if any.
    QCoro::Task<Outcome> moveFile(std::shared_ptr<TransferLink> link, QUuid folderId, Move move);
    // One file of the folder is over (moved, skipped or failed): its bytes count as done.
    void fileDone(const QUuid &folderId, qint64 size);
    // Ends the folder's job; its files count in its batch.
    void finishFolder(const QUuid &id, const QString &status, bool failed, int files, int failedFiles,
                      const QString &firstFailure);
    // A row that only says why an entry was left out of a transfer.
    void addSkipped(TransferKind kind, const QString &name, const QString &reason);

Q_SIGNALS:
    void jobAdded();                  // at the front of jobs()
    void jobChanged(const QUuid &id); // status or progress of one job
    void replaceQuestionChanged();
    void batchFinished(const tesmor::TransferBatch &batch);
    // A transfer failed for another reason than the user's cancel: the text for the status line.
    void transferFailed(const QString &text);

private:
    struct Running;
    struct PendingReplace;

    TransferEntry *job(const QUuid &id);
    void endJob(const QUuid &id, const QString &status, bool failed, int files, int failedFiles, const QString &firstFailure);
    static QCoro::Task<Outcome> run(std::shared_ptr<TransferLink> link, std::shared_ptr<Running> running, Move move);
    QCoro::Task<ReplaceAnswer> askReplace(ReplaceQuestion question);
    std::shared_ptr<Running> startRunning(const QUuid &id);
    void reportProgress(const QUuid &id, qint64 done, qint64 total);

    QList<TransferEntry> m_jobs;
    QHash<QUuid, std::shared_ptr<Running>> m_running; // transfers on their way
    struct ProgressTarget;
    std::shared_ptr<ProgressTarget> m_progressTarget;
    struct OpenBatch {
        TransferBatch batch;
        QSet<QUuid> unfinished;
    };
    QList<OpenBatch> m_batches;
    std::optional<ReplaceQuestion> m_replaceQuestion;
    std::shared_ptr<PendingReplace> m_replaceAnswer; // of the question shown
};

} // namespace tesmor

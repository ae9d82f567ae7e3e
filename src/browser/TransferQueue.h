#pragma once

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
};

// What the user decides when a transfer would replace a file that is already there.
enum class ReplaceAnswer {
    skip,       // leave the file there, move nothing
    replace,    // this one
    replaceAll, // this one and every later one of the same batch, without asking again
    keepBoth,   // move it under the next free name: "NAME (1).ext", "NAME (2).ext", ...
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
    QList<QUuid> addWaitingJobs(TransferKind kind, const QString &siteName, const QStringList &names);
    // The job's turn: false when it was cancelled while it waited.
    bool startJob(const QUuid &id);
    void finishJob(const QUuid &id, const QString &status, bool failed);
    // Stops a running job; a waiting one ends "Cancelled" and never starts.
    void cancelJob(const QUuid &id);

    // A file of a batch that is already there: the name to write it under (its own, or a free one
    // for "Keep both"), or none when the user skips it (its job then ends "Skipped"). Asks unless
    // an earlier "Replace all" of the batch answered already.
    using Taken = std::function<bool(const QString &name)>;
    QCoro::Task<std::optional<QString>> settleExisting(std::shared_ptr<bool> replaceAll, QUuid jobId,
                                                       ReplaceQuestion question, Taken taken);
    // The answer to replaceQuestion().
    void answerReplace(ReplaceAnswer answer);

    // Runs one job's move over the transfer connection and ends the job with its outcome.
    using Move = std::function<void(StorageClient &, const TransferControl &)>; // on the worker
    QCoro::Task<> transfer(std::shared_ptr<TransferLink> link, QUuid jobId, Move move);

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
    void renameJob(const QUuid &id, const QString &name);
    QCoro::Task<ReplaceAnswer> askReplace(ReplaceQuestion question);
    std::shared_ptr<Running> startRunning(const QUuid &id);
    void reportProgress(const QUuid &id, qint64 done, qint64 total);

    QList<TransferEntry> m_jobs;
    QHash<QUuid, std::shared_ptr<Running>> m_running; // transfers on their way
    struct OpenBatch {
        TransferBatch batch;
        QSet<QUuid> unfinished;
    };
    QList<OpenBatch> m_batches;
    std::optional<ReplaceQuestion> m_replaceQuestion;
    std::shared_ptr<PendingReplace> m_replaceAnswer; // of the question shown
};

} // namespace tesmor

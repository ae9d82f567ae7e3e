/*
 * Keeps the list of jobs the view shows (m_jobs, newest first), the transfers on their way
 * (m_running, by job id) and the open batches whose last job raises batchFinished. A single file
 * goes through transfer(): startRunning() creates the Running record whose control the client
 * reports to, run() performs the move on the client's worker, and finishJob() records the result.
 * A folder's job is opened with beginFolder() and sized with setFolderSize(); each of its files is
 * moved with moveFile() and counted with fileDone(), and finishFolder() closes it. Progress from
 * the workers is thinned out and posted back through the shared ProgressTarget. Replace questions
 * pass one at a time between askReplace() and answerReplace(), which meet on
 * replaceQuestionChanged.
 */
#include "browser/TransferQueue.h"

#include "async/RunOn.h"
#include "browser/BrowserTexts.h"
#include "storage/StorageError.h"

#include <QPointer>

#include <qcoro/qcorosignal.h>

#include <atomic>

namespace tesmor {

// The mutex lets runs that share a link connect only once between them. If connect() throws,
// connected stays false and the next call tries again.
void TransferLink::connectOnce()
{
    const std::lock_guard lock(mutex);
    if (!connected) {
        client->connect();
        connected = true;
    }
}

// Counts up from 1 until `taken` rejects a candidate. For example, "report.txt" gives "report
// (1).txt", or "report (2).txt" if that one is taken. "archive.tar.gz" gives "archive.tar (1).gz",
// and ".bashrc" gives ".bashrc (1)".
QString keepBothName(const QString &name, const std::function<bool(const QString &)> &taken)
{
    // The number goes before the extension; a name that starts with its only dot has none.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    for (qint64 n = 1;; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(extension);
        if (!taken(candidate))
            return candidate;
    }
}

// The answer to the replace question on show, once the user has given it.
struct TransferQueue::PendingReplace {
    // Empty until answerReplace() fills it. It is shared so that the waiting askReplace() still
    // sees the answer after m_replaceAnswer has been cleared.
    std::optional<ReplaceAnswer> answer;
};

// A transfer on its way: the control its client reports to, and the last count reported (written
// on the client's worker, read here when the transfer ends).
struct TransferQueue::Running {
    using Report = std::function<void(Running &self, qint64 done, qint64 total)>;

    // The control's callback captures this, so a Running must stay where it was made; it lives
    // behind a shared_ptr. The speed is measured from this start.
    explicit Running(Report report) : control([this, report](qint64 done, qint64 total) { report(*this, done, total); })
    {
        started.start();
    }

    TransferControl control;
    std::atomic<qint64> done{0};
    // Stays -1 while the client has not reported a size.
    std::atomic<qint64> total{-1};
    // A folder's: the bytes of its files already over, and the size of them all (-1: a single file).
    std::atomic<qint64> base{0};
    std::atomic<qint64> wholeTotal{-1};
    QElapsedTimer lastReport; // on the worker only
    QElapsedTimer started;
};

namespace {

// A transfer that failed, for the status line (the job in the list shows the reason alone).
QString transferFailedText(TransferKind kind, const QString &name, const QString &reason)
{
    return (kind == TransferKind::upload ? QStringLiteral("Upload of ") : QStringLiteral("Download of ")) + quoted(name)
        + QStringLiteral(" failed — ") + reason;
}

} // namespace

// Where the clients' workers send progress: this queue while it lives. The destructor clears it
// under the lock, so no worker posts to a queue that is being destroyed.
struct TransferQueue::ProgressTarget {
    // The mutex is held by a worker while it posts and by the destructor while it clears, so the
    // check and the post cannot straddle the destruction.
    std::mutex mutex;
    TransferQueue *queue = nullptr;
};

TransferQueue::TransferQueue(QObject *parent) : QObject(parent), m_progressTarget(std::make_shared<ProgressTarget>())
{
    m_progressTarget->queue = this;
}

// Cancelling reaches the clients through the controls, which the Running records keep alive as
// long as a worker holds them.
TransferQueue::~TransferQueue()
{
    {
        const std::lock_guard lock(m_progressTarget->mutex);
        m_progressTarget->queue = nullptr;
    }
    // Transfers still on their way end at their next report instead of running on unseen.
    for (const std::shared_ptr<Running> &running : std::as_const(m_running))
        running->control.cancel();
}

// Every exception from the worker, TransferCancelled included, comes back through co_await and is
// caught into the Outcome. The lambda's raw pointers stay valid because this coroutine keeps link
// and running alive until it returns.
QCoro::Task<Outcome> TransferQueue::run(std::shared_ptr<TransferLink> link, std::shared_ptr<Running> running,
                                                   Move move)
{
    std::exception_ptr failure;
    try {
        auto work = [l = link.get(), r = running.get(), move = std::move(move)] {
            l->connectOnce();
            move(*l->client, r->control);
        };
        co_await runOn(link->client->worker(), std::move(work));
    } catch (...) {
        failure = std::current_exception();
    }
    co_return Outcome{failure};
}

QCoro::Task<> TransferQueue::transfer(std::shared_ptr<TransferLink> link, QUuid jobId, Move move)
{
    // The queue may be destroyed while the move runs; after the await only this guard says whether
    // `this` may be touched.
    QPointer<TransferQueue> self(this);
    const std::shared_ptr<Running> running = startRunning(jobId);
    const TransferKind kind = job(jobId)->job.kind;
    const Outcome outcome = co_await run(std::move(link), running, std::move(move));
    const std::exception_ptr failure = outcome.failure;
    if (!self)
        co_return;
    if (failure) {
        const QString reason = describe(failure);
        // The reason becomes the job's own status first; only after that is the failure told apart
        // from a cancellation.
        finishJob(jobId, reason, true);
        bool cancelled = false;
        try {
            std::rethrow_exception(failure);
        } catch (const TransferCancelled &) {
            cancelled = true; // the user's own doing, not news
        } catch (...) {
        }
        if (!cancelled) {
            // The name is looked up again after finishJob(), which marks the entry done but keeps
            // it in the list.
            const TransferEntry *entry = findJob(jobId);
            Q_EMIT transferFailed(transferFailedText(kind, entry ? entry->job.name : QString(), reason));
        }
    } else
        finishJob(jobId, kind == TransferKind::upload ? QStringLiteral("Uploaded") : QStringLiteral("Downloaded"), false);
}

// Refuses a job that is unknown or already done, e.g. one cancelled while it waited. One Running
// serves all of the folder's files, so one cancel and one count cover them.
bool TransferQueue::beginFolder(const QUuid &id)
{
    if (!startJob(id))
        return false;
    job(id)->isFolder = true;
    startRunning(id);
    return true;
}

std::shared_ptr<const TransferControl> TransferQueue::folderControl(const QUuid &id) const
{
    const std::shared_ptr<Running> running = m_running.value(id);
    // The aliasing constructor shares ownership of the Running while pointing at its control, so
    // the control outlives endJob() taking the record out of m_running.
    return running ? std::shared_ptr<const TransferControl>(running, &running->control) : nullptr;
}

void TransferQueue::setFolderSize(const QUuid &id, int files, qint64 bytes)
{
    TransferEntry *entry = job(id);
    const std::shared_ptr<Running> running = m_running.value(id);
    if (!entry || !running)
        return;
    // With wholeTotal set, every report's total is the folder's bytes instead of the current
    // file's.
    running->wholeTotal = bytes;
    running->total = bytes;
    entry->filesTotal = files;
    entry->bytesTotal = bytes;
    Q_EMIT jobChanged(id);
}

// Uses the folder's Running, so each file reports into the same record and stops on the same
// cancel. When the folder has ended or never began, the result is a cancellation and nothing runs.
QCoro::Task<Outcome> TransferQueue::moveFile(std::shared_ptr<TransferLink> link, QUuid folderId, Move move)
{
    const std::shared_ptr<Running> running = m_running.value(folderId);
    if (!running)
        co_return Outcome{std::make_exception_ptr(TransferCancelled())};
    const Outcome outcome = co_await run(std::move(link), running, std::move(move));
    co_return outcome;
}

void TransferQueue::fileDone(const QUuid &folderId, qint64 size)
{
    TransferEntry *entry = job(folderId);
    const std::shared_ptr<Running> running = m_running.value(folderId);
    if (!entry || !running)
        return;
    // base adds up the finished files. For example, a base of 300 plus a 200-byte file gives 500,
    // and the next file's report of 50 then shows 550.
    running->base += size;
    running->done = running->base.load();
    ++entry->filesDone;
    entry->bytesDone = running->base;
    Q_EMIT jobChanged(folderId);
}

void TransferQueue::finishFolder(const QUuid &id, const QString &status, bool failed, int files, int failedFiles,
                                 const QString &firstFailure)
{
    const TransferEntry *entry = job(id);
    // Read before endJob() takes the Running away; a cancelled folder is not reported as failed.
    const bool cancelled = entry && m_running.contains(id) && m_running.value(id)->control.isCancelled();
    if (entry && failed && !cancelled)
        Q_EMIT transferFailed(transferFailedText(entry->job.kind, entry->job.name, status));
    endJob(id, status, failed, files, failedFiles, firstFailure);
}

// Done from the start and part of no batch, so it never counts towards a batch summary.
void TransferQueue::addSkipped(TransferKind kind, const QString &name, const QString &reason)
{
    TransferEntry entry;
    entry.job.id = QUuid::createUuid();
    entry.job.kind = kind;
    entry.job.name = name;
    entry.job.status = QStringLiteral("Skipped — ") + reason;
    entry.job.done = true;
    m_jobs.prepend(entry);
    Q_EMIT jobAdded();
}

// Each job is prepended, so the list shows the last name at the top. A missing entry in `folders`
// means a file. The batch's file count starts at the number of names, and endJob() adds each
// folder's extra files later.
QList<QUuid> TransferQueue::addWaitingJobs(TransferKind kind, const QString &siteName, const QStringList &names,
                                          const QList<bool> &folders)
{
    QList<QUuid> ids;
    OpenBatch batch{{kind, siteName, int(names.size()), 0, {}}, {}};
    for (qsizetype i = 0; i < names.size(); ++i) {
        TransferEntry entry;
        entry.job.id = QUuid::createUuid();
        entry.job.kind = kind;
        entry.job.name = names[i];
        entry.isFolder = folders.value(i, false);
        entry.job.status = QStringLiteral("Waiting");
        entry.waiting = true;
        ids.append(entry.job.id);
        batch.unfinished.insert(entry.job.id);
        m_jobs.prepend(entry);
        Q_EMIT jobAdded();
    }
    m_batches.append(std::move(batch));
    return ids;
}

// Refuses an unknown or finished job, so a job cancelled while it waited is not started.
bool TransferQueue::startJob(const QUuid &id)
{
    TransferEntry *entry = job(id);
    if (!entry || entry->job.done)
        return false;
    entry->waiting = false;
    entry->job.status = entry->job.kind == TransferKind::upload ? QStringLiteral("Uploading") : QStringLiteral("Downloading");
    Q_EMIT jobChanged(id);
    return true;
}

void TransferQueue::renameJob(const QUuid &id, const QString &name)
{
    if (TransferEntry *entry = job(id)) {
        entry->job.name = name;
        Q_EMIT jobChanged(id);
    }
}

namespace {

// False when either time is unknown, so replace-if-newer then skips the file.
bool isNewer(const ReplaceQuestion &question)
{
    return question.incomingModified && question.existingModified && *question.incomingModified > *question.existingModified;
}

} // namespace

// The rule is shared by the batch. Once a replace-all or replace-if-newer answer is given, it
// holds for the batch's later files without asking. canResume and newer are read before the
// question is moved away. A resume answer where resuming is not possible, or a queue destroyed
// while it waited, ends as a skip.
QCoro::Task<Settled> TransferQueue::settleExisting(std::shared_ptr<BatchRule> rule, ReplaceQuestion question, Taken taken)
{
    const QString name = question.name;
    const Settled write{Settled::How::write, name, {}};
    const Settled skip{Settled::How::skip, name, QStringLiteral("Skipped")};
    const Settled notNewer{Settled::How::skip, name, QStringLiteral("Skipped — not newer")};
    if (*rule == BatchRule::replaceAll)
        co_return write;
    if (*rule == BatchRule::replaceIfNewer)
        co_return isNewer(question) ? write : notNewer;
    QPointer<TransferQueue> self(this);
    const bool canResume = question.canResume;
    const bool newer = isNewer(question);
    const ReplaceAnswer answer = co_await askReplace(std::move(question));
    if (!self)
        co_return skip;
    switch (answer) {
    case ReplaceAnswer::skip:
        break;
    case ReplaceAnswer::replaceAll:
        *rule = BatchRule::replaceAll;
        co_return write;
    case ReplaceAnswer::replaceIfNewer:
        *rule = BatchRule::replaceIfNewer;
        co_return newer ? write : notNewer;
    case ReplaceAnswer::keepBoth:
        co_return Settled{Settled::How::write, keepBothName(name, taken), {}};
    case ReplaceAnswer::resume:
        if (canResume)
            co_return Settled{Settled::How::resume, name, {}};
        break;
    case ReplaceAnswer::replace:
        co_return write;
    }
    co_return skip;
}

QCoro::Task<ReplaceAnswer> TransferQueue::askReplace(ReplaceQuestion question)
{
    QPointer<TransferQueue> self(this);
    // One question at a time: another batch's waits until that one is answered.
    while (m_replaceQuestion) {
        co_await qCoro(this, &TransferQueue::replaceQuestionChanged);
        if (!self)
            co_return ReplaceAnswer::skip;
    }
    const auto pending = std::make_shared<PendingReplace>();
    m_replaceAnswer = pending;
    m_replaceQuestion = std::move(question);
    Q_EMIT replaceQuestionChanged();
    // The answer may already have come while the question was being announced.
    while (!pending->answer) {
        co_await qCoro(this, &TransferQueue::replaceQuestionChanged);
        if (!self)
            co_return ReplaceAnswer::skip;
    }
    co_return *pending->answer;
}

// Does nothing without an open question. Clearing the question frees the slot for the next waiting
// askReplace() on the same signal.
void TransferQueue::answerReplace(ReplaceAnswer answer)
{
    if (!m_replaceAnswer)
        return;
    std::exchange(m_replaceAnswer, nullptr)->answer = answer;
    m_replaceQuestion.reset();
    Q_EMIT replaceQuestionChanged();
}

// A linear search through the list. The pointer stays valid only until m_jobs changes.
TransferEntry *TransferQueue::job(const QUuid &id)
{
    for (TransferEntry &entry : m_jobs) {
        if (entry.job.id == id)
            return &entry;
    }
    return nullptr;
}

const TransferEntry *TransferQueue::findJob(const QUuid &id) const
{
    return const_cast<TransferQueue *>(this)->job(id);
}

void TransferQueue::finishJob(const QUuid &id, const QString &status, bool failed)
{
    // A single file counts as one file, and its status doubles as the batch's failure text.
    endJob(id, status, failed, 1, failed ? 1 : 0, status);
}

void TransferQueue::endJob(const QUuid &id, const QString &status, bool failed, int files, int failedFiles,
                           const QString &firstFailure)
{
    // Taking the Running out first makes reportProgress() ignore reports still under way.
    const std::shared_ptr<Running> running = m_running.take(id);
    TransferEntry *entry = job(id);
    if (!entry)
        return;
    entry->job.status = status;
    entry->job.done = true;
    entry->job.failed = failed;
    entry->waiting = false;
    if (running) { // the last count, whether or not its report has come through yet
        entry->bytesDone = running->done.load();
        entry->bytesTotal = running->total.load();
    }
    Q_EMIT jobChanged(id);

    const auto open = std::find_if(m_batches.begin(), m_batches.end(),
                                   [&id](const OpenBatch &batch) { return batch.unfinished.contains(id); });
    if (open == m_batches.end())
        return;
    open->unfinished.remove(id);
    // A batch counted each job as one file. A folder of 12 files adds 11, and a single file adds
    // 0.
    open->batch.files += files - 1; // a folder counts as its files
    // Only the batch's first failure is kept for the summary.
    if (failedFiles > 0 && open->batch.failed == 0)
        open->batch.firstFailure = firstFailure;
    open->batch.failed += failedFiles;
    if (open->unfinished.isEmpty()) {
        const TransferBatch batch = open->batch;
        m_batches.erase(open);
        Q_EMIT batchFinished(batch);
    }
}

QString TransferBatch::summary() const
{
    if (kind == TransferKind::upload)
        return failed ? QStringLiteral("Upload failed") : QStringLiteral("Upload finished");
    return failed ? QStringLiteral("Download failed") : QStringLiteral("Download finished");
}

// For example, 5 files, 2 failed and site "x" on a download give "2 of 5 files from x — " followed
// by the first failure.
QString TransferBatch::body() const
{
    const QString place = (kind == TransferKind::upload ? QStringLiteral("to ") : QStringLiteral("from ")) + siteName;
    const QString count = files == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(files);
    if (!failed)
        return count + QLatin1Char(' ') + place;
    const QString which = failed == files ? count : QStringLiteral("%1 of %2").arg(failed).arg(count);
    return which + QLatin1Char(' ') + place + QStringLiteral(" \u2014 ") + firstFailure;
}

std::shared_ptr<TransferQueue::Running> TransferQueue::startRunning(const QUuid &id)
{
    // Runs on the client's worker. done and total are stored on every report, so endJob() has the
    // final count even when the post for it was skipped.
    auto running = std::make_shared<Running>([target = m_progressTarget, id](Running &self, qint64 fileDone,
                                                                           qint64 fileTotal) {
        const qint64 whole = self.wholeTotal.load();
        const qint64 done = self.base.load() + fileDone;
        const qint64 total = whole >= 0 ? whole : fileTotal;
        self.done = done;
        self.total = total;
        // Clients report every buffer; the list is redrawn at most ten times a second per job.
        if (self.lastReport.isValid() && self.lastReport.elapsed() < 100)
            return;
        self.lastReport.start();
        const std::lock_guard lock(target->mutex);
        if (TransferQueue *queue = target->queue) {
            QMetaObject::invokeMethod(
                queue, [queue, id, done, total] { queue->reportProgress(id, done, total); }, Qt::QueuedConnection);
        }
    });
    m_running.insert(id, running);
    return running;
}

void TransferQueue::reportProgress(const QUuid &id, qint64 done, qint64 total)
{
    TransferEntry *entry = job(id);
    const std::shared_ptr<Running> running = m_running.value(id);
    if (!entry || !running)
        return; // already over
    entry->bytesDone = done;
    entry->bytesTotal = total;
    const qint64 elapsed = running->started.elapsed();
    // The average since the job started: 5,000,000 bytes after 2,000 ms gives 2,500,000 bytes a
    // second. For a folder this is measured from beginFolder().
    entry->bytesPerSecond = elapsed > 0 ? double(done) * 1000.0 / double(elapsed) : 0.0;
    Q_EMIT jobChanged(id);
}

void TransferQueue::cancelJob(const QUuid &id)
{
    // A transfer on its way only gets its control cancelled; its job ends when the move stops with
    // the failure that run() returns.
    if (const std::shared_ptr<Running> running = m_running.value(id)) {
        running->control.cancel();
        return;
    }
    const TransferEntry *entry = job(id);
    // A job still waiting ends at once as a failed cancellation, which also settles its place in
    // the batch.
    if (entry && entry->waiting && !entry->job.done)
        finishJob(id, TransferCancelled().message(), true);
}

} // namespace tesmor

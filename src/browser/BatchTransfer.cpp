/*
 * Runs a batch of transfers through a TransferQueue. BatchRun adds one waiting job per chosen item
 * and prepares a target. It then takes the items in order: a file is settled against what is
 * already at the target and moved, and a folder is walked and its contents moved under that
 * folder's single job. RemoteTarget is the upload side and caches listings of remote folders;
 * LocalTarget is the download side and asks the local disk each time. Listings, walks and remote
 * folder making run on a connection's worker through runOn, and the queue is held by a QPointer
 * that is checked after awaits, so a destroyed queue ends the batch.
 */
#include "browser/BatchTransfer.h"

#include "async/RunOn.h"
#include "browser/BrowserTexts.h"
#include "storage/DisplayName.h"
#include "storage/StorageError.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QPointer>

namespace tesmor {

// GCC 12 destroys a temporary built inside a co_await expression twice: arguments of awaited
// calls are built as named values first and moved in.

namespace {

QString joined(const QString &folder, const QString &name)
{
    // An empty folder is the target root, so ("", "a.txt") gives "a.txt", not "/a.txt".
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

// "a/b/c.txt" -> {"a/b", "c.txt"}
std::pair<QString, QString> splitRelative(const QString &relative)
{
    const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
    // With no slash lastIndexOf gives -1, so the folder is empty and mid(0) is the whole text:
    // "c.txt" -> {"", "c.txt"}.
    return {slash < 0 ? QString() : relative.left(slash), relative.mid(slash + 1)};
}

// Something at a local path, even a link that leads nowhere (a download would replace it too).
bool occupied(const QFileInfo &info)
{
    // QFileInfo::exists follows links, so a dangling link reports false; isSymLink still counts
    // it.
    return info.exists() || info.isSymLink();
}

// Upload target: m_folders holds, per folder below m_root, the names known to be there, filled
// from listings and updated as folders are made and files written, so a folder is listed at most
// once.
class RemoteTarget final : public BatchTarget {
public:
    RemoteTarget(std::shared_ptr<TransferLink> link, std::shared_ptr<StorageClient> browsing, const QString &folder)
        : m_link(std::move(link)), m_browsing(std::move(browsing)), m_root(folder)
    {
    }

    QCoro::Task<> prepare() override
    {
        // What the folder holds now, not what the pane showed some time ago: nothing is replaced unasked.
        auto list = [c = m_browsing.get(), folder = m_root] { return c->list(folder); };
        // The root is listed over m_browsing's worker; folders below it go over the transfer link,
        // which connectOnce opens first.
        const QList<RemoteItem> listed = co_await runOn(m_browsing->worker(), std::move(list));
        remember(QString(), listed);
    }
    QCoro::Task<std::optional<TargetFacts>> existing(QString relative) override
    {
        const auto [folder, name] = splitRelative(relative);
        // A folder this batch made is already in m_folders, entered empty by makeFolder, so it is
        // never listed.
        if (!m_folders.contains(folder)) {
            auto list = [l = m_link.get(), path = pathOf(folder)] {
                l->connectOnce();
                return l->client->list(path);
            };
            const QList<RemoteItem> listed = co_await runOn(m_link->client->worker(), std::move(list));
            remember(folder, listed);
        }
        const QHash<QString, TargetFacts> &names = m_folders[folder];
        const auto found = names.constFind(name);
        co_return found == names.constEnd() ? std::nullopt : std::optional<TargetFacts>(*found);
    }
    bool taken(const QString &relative) override
    {
        const auto [folder, name] = splitRelative(relative);
        // Answers from the cache only: settle calls existing first, which lists the folder, so its
        // names are known when candidates are tried; value() adds no entry for an unknown folder.
        return m_folders.value(folder).contains(name);
    }
    QCoro::Task<> makeFolder(QString relative) override
    {
        auto mkdir = [l = m_link.get(), path = pathOf(relative)] {
            l->connectOnce();
            l->client->mkdir(path);
        };
        co_await runOn(m_link->client->worker(), std::move(mkdir));
        const auto [folder, name] = splitRelative(relative);
        // Recorded in its parent as a folder of size 0 with no time, so existing sees it without a
        // listing.
        m_folders[folder].insert(name, TargetFacts{true, 0, std::nullopt});
        m_folders.insert(relative, {}); // made empty: nothing to list
    }
    void written(const QString &relative, const BatchItem &item) override
    {
        const auto [folder, name] = splitRelative(relative);
        // Recorded with the source's size and time, so a later file of the batch aimed at that
        // name meets it as existing.
        m_folders[folder].insert(name, TargetFacts{false, item.size, item.modified});
    }
    TransferQueue::Move move(const QString &source, const QString &relative, bool resume) const override
    {
        // The Move captures only values, not this, and runs later on the queue's connection.
        return [source, remote = pathOf(relative), resume](StorageClient &client, const TransferControl &control) {
            if (resume)
                client.resumeUpload(source, remote, control);
            else
                client.upload(source, remote, control);
        };
    }
    QCoro::Task<QList<TreeEntry>> walk(QString folder, std::shared_ptr<const TransferControl> control) override
    {
        // The local disk is read on the transfer connection's worker: the batch waits for it anyway.
        auto read = [folder, control] {
            QList<TreeEntry> entries;
            walkLocalFolder(folder, [&](const TreeEntry &entry) {
                control->checkCancelled();
                entries.append(entry);
            });
            return entries;
        };
        QList<TreeEntry> entries = co_await runOn(m_link->client->worker(), std::move(read));
        co_return entries;
    }

private:
    QString pathOf(const QString &relative) const
    {
        // The root is used as is; any other path is joined to it and normalised. Example: root
        // "/a", relative "b/c" -> normalizeRemotePath("/a/b/c").
        return relative.isEmpty() ? m_root : normalizeRemotePath(m_root + QLatin1Char('/') + relative);
    }
    void remember(const QString &folder, const QList<RemoteItem> &listed)
    {
        // operator[] creates the folder's entry even for an empty listing, which is what marks it
        // as listed for existing; a listed name overwrites cached facts of the same name.
        QHash<QString, TargetFacts> &names = m_folders[folder];
        for (const RemoteItem &item : listed)
            names.insert(item.name, TargetFacts{item.isDir, item.size, item.modified});
    }

    std::shared_ptr<TransferLink> m_link;
    std::shared_ptr<StorageClient> m_browsing;
    QString m_root;
    QHash<QString, QHash<QString, TargetFacts>> m_folders; // by folder below the root ("": the root)
};

// Download target: every question goes to the local disk when asked, so prepare does nothing and
// written records nothing.
class LocalTarget final : public BatchTarget {
public:
    LocalTarget(std::shared_ptr<TransferLink> link, const QString &folder) : m_link(std::move(link)), m_root(folder) {}

    QCoro::Task<> prepare() override { co_return; }
    QCoro::Task<std::optional<TargetFacts>> existing(QString relative) override
    {
        const QFileInfo info(m_root.filePath(relative));
        if (!occupied(info))
            co_return std::nullopt;
        // A link is never entered or written through, even one that leads to a folder.
        const QDateTime modified = info.lastModified();
        // A link to a folder is reported as a file, so enterFolder refuses to enter it and a file
        // aimed at it goes through the replace question.
        co_return TargetFacts{info.isDir() && !info.isSymLink(), info.size(),
                              modified.isValid() ? std::optional<QDateTime>(modified) : std::nullopt};
    }
    bool taken(const QString &relative) override { return occupied(QFileInfo(m_root.filePath(relative))); }
    QCoro::Task<> makeFolder(QString relative) override
    {
        // QDir::mkdir makes one level below m_root and returns false when the folder cannot be
        // made; that becomes a StorageError, which the caller reports as this folder's failure.
        if (!m_root.mkdir(relative))
            throw StorageError(QStringLiteral("The folder %1 could not be made").arg(quoted(relative)));
        co_return;
    }
    void written(const QString &, const BatchItem &) override {}
    TransferQueue::Move move(const QString &source, const QString &relative, bool resume) const override
    {
        return [source, destination = m_root.filePath(relative), resume](StorageClient &client, const TransferControl &control) {
            if (resume)
                client.resumeDownload(source, destination, control);
            else
                client.download(source, destination, control);
        };
    }
    QCoro::Task<QList<TreeEntry>> walk(QString folder, std::shared_ptr<const TransferControl> control) override
    {
        // The remote tree is read over the transfer link, connecting it first if it is not
        // connected.
        auto read = [l = m_link.get(), folder, control] {
            l->connectOnce();
            QList<TreeEntry> entries;
            walkRemoteFolder(*l->client, folder, [&](const TreeEntry &entry) {
                control->checkCancelled();
                TreeEntry readable = entry;
                // A name that is not UTF-8 is saved under its readable form ("caf\xE9.txt").
                QStringList parts = entry.relative.split(QLatin1Char('/'));
                for (QString &part : parts)
                    part = readableName(part);
                // Only relative, the local name, is rewritten; entry.path keeps the server's own
                // name so the download still reaches the source.
                readable.relative = parts.join(QLatin1Char('/'));
                entries.append(readable);
            });
            return entries;
        };
        QList<TreeEntry> entries = co_await runOn(m_link->client->worker(), std::move(read));
        co_return entries;
    }

private:
    std::shared_ptr<TransferLink> m_link;
    QDir m_root;
};

// The run of one batch: its jobs, its target and the rule its answers set.
class BatchRun {
public:
    BatchRun(TransferQueue &queue, BatchPlan plan, std::unique_ptr<BatchTarget> target)
        : m_queue(&queue), m_plan(std::move(plan)), m_target(std::move(target))
    {
    }

    // Returns true when any item failed. All jobs are added as waiting before the target is
    // prepared; a failed prepare finishes each job with one reason and reports it once through
    // transferFailed. A queue gone after an await ends the run with true.
    QCoro::Task<bool> run()
    {
        QStringList names;
        QList<bool> folders;
        for (const BatchItem &item : m_plan.items) {
            names.append(item.name);
            folders.append(item.isDir);
        }
        // ids goes along with m_plan.items: entry i belongs to item i.
        const QList<QUuid> ids = m_queue->addWaitingJobs(m_plan.kind, m_plan.siteName, names, folders);
        if (m_plan.remember) {
            for (qsizetype i = 0; i < ids.size(); ++i) {
                const BatchItem &item = m_plan.items[i];
                // Only files with a target name are remembered here; a file whose answer renames
                // it is remembered again in file() under the new name.
                if (!item.isDir && !item.targetName.isEmpty())
                    m_plan.remember(ids[i], item, item.targetName);
            }
        }
        std::exception_ptr failure;
        try {
            co_await m_target->prepare();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!m_queue)
            co_return true;
        if (failure) {
            const QString reason = QStringLiteral("Not sent: the folder could not be listed — ") + describe(failure);
            for (const QUuid &id : ids)
                m_queue->finishJob(id, reason, true);
            Q_EMIT m_queue->transferFailed(reason);
            co_return true;
        }
        bool failed = false;
        for (qsizetype i = 0; i < ids.size(); ++i) {
            const TransferEntry *waiting = m_queue->findJob(ids[i]);
            if (!waiting || waiting->job.done)
                continue; // cancelled before its turn
            const BatchItem &item = m_plan.items[i];
            // A name from the server must not lead out of the folder the user sees.
            if (item.targetName.isEmpty()) {
                m_queue->finishJob(ids[i], refusedNameText(item.name), true);
                failed = true;
                continue;
            }
            // moreInBatch is false only for the last item: with three items, i = 2 gives 3 < 3,
            // false.
            const bool moved = item.isDir ? co_await folder(ids[i], item) : co_await file(ids[i], item, i + 1 < ids.size());
            if (!m_queue)
                co_return true;
            // A failed item does not stop the batch; the rest still run.
            failed = failed || !moved;
        }
        co_return failed;
    }

private:
    // A file whose target is there already: asked about, unless the batch's rule answers.
    QCoro::Task<Settled> settle(QString relative, BatchItem item, bool moreInBatch)
    {
        const std::optional<TargetFacts> there = co_await m_target->existing(relative);
        const auto [folder, name] = splitRelative(relative);
        // Nothing there: written under its own name, with no question.
        if (!there)
            co_return Settled{Settled::How::write, name, {}};
        // Thrown, not asked: file and fileOfFolder report it as this file's failure.
        if (there->isDir)
            throw StorageError(QStringLiteral("A folder of that name is there; it is not replaced"));
        // Resume is offered only when the plan can resume and the existing copy is smaller: 40
        // bytes there and 100 in the source offers it, 100 there does not.
        ReplaceQuestion question{m_plan.kind, name, m_plan.siteName, there->size, there->modified, item.size, item.modified,
                                 moreInBatch, m_plan.canResume && there->size < item.size, folder};
        // Candidate names for another copy are tried in the folder of the conflicting file.
        TransferQueue::Taken taken = [target = m_target.get(), folder](const QString &candidate) {
            return target->taken(joined(folder, candidate));
        };
        // The same m_rule goes to every settleExisting of this run, so anything it records carries
        // over to the next conflict.
        Settled settled = co_await m_queue->settleExisting(m_rule, std::move(question), std::move(taken));
        co_return settled;
    }

    // A file chosen by itself: one job of its own.
    QCoro::Task<bool> file(QUuid id, BatchItem item, bool moreInBatch)
    {
        Settled settled;
        std::exception_ptr failure;
        try {
            // A failure while settling finishes the job as failed; a skip finishes it as not
            // failed with the skip text, and the batch counts it as moved.
            settled = co_await settle(item.targetName, item, moreInBatch);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!m_queue)
            co_return false;
        if (failure) {
            m_queue->finishJob(id, describe(failure), true);
            co_return false;
        }
        if (settled.how == Settled::How::skip) {
            m_queue->finishJob(id, settled.skipped, false);
            co_return true;
        }
        // A new name from the answer is shown on the job before it starts.
        if (settled.name != item.targetName)
            m_queue->renameJob(id, settled.name);
        if (m_plan.remember)
            m_plan.remember(id, item, settled.name);
        if (!m_queue->startJob(id))
            co_return true; // cancelled while the question was open
        TransferQueue::Move move = m_target->move(item.path, settled.name, settled.how == Settled::How::resume);
        co_await m_queue->transfer(m_plan.link, id, std::move(move));
        if (!m_queue)
            co_return false;
        const TransferEntry *entry = m_queue->findJob(id);
        // The outcome is read back from the queue's job entry; a job that has gone counts as not
        // moved.
        const bool moved = entry && !entry->job.failed;
        if (moved)
            m_target->written(settled.name, item);
        co_return moved;
    }

    // A folder: walked, then each of its folders made and each file settled and moved in turn, all
    // under the folder's one job. A file that fails is counted and the rest go on.
    QCoro::Task<bool> folder(QUuid id, BatchItem item)
    {
        // When beginFolder refuses, nothing is walked and the folder does not count as failed.
        if (!m_queue->beginFolder(id))
            co_return true;
        const std::shared_ptr<const TransferControl> control = m_queue->folderControl(id);
        QList<TreeEntry> entries;
        std::exception_ptr failure;
        try {
            // Walked first: a folder that cannot be read leaves nothing made behind.
            entries = co_await m_target->walk(item.path, control);
            // The top folder is made only after the walk succeeded.
            co_await enterFolder(item.targetName);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!m_queue)
            co_return false;
        if (failure) {
            const QString reason = describe(failure);
            // A folder that cannot be walked or entered finishes as one file with one failure, the
            // error standing as both status and first failure.
            m_queue->finishFolder(id, reason, true, 1, 1, reason);
            co_return false;
        }

        int files = 0;
        qint64 bytes = 0;
        for (const TreeEntry &entry : entries) {
            // Only files the walk did not skip count toward the totals the queue shows.
            if (entry.skipped.isEmpty() && !entry.isDir) {
                ++files;
                bytes += entry.size;
            }
        }
        m_queue->setFolderSize(id, files, bytes);
        int moved = 0;
        int failedFiles = 0;
        QString firstFailure;
        for (const TreeEntry &entry : entries) {
            // A cancel stops at the next entry; the entries left are not reported.
            if (control->isCancelled())
                break;
            // Entries are relative to the walked folder; adding targetName gives their place at
            // the target: "photos" and "x/a.jpg" -> "photos/x/a.jpg".
            const QString relative = item.targetName + QLatin1Char('/') + entry.relative;
            if (!entry.skipped.isEmpty()) {
                m_queue->addSkipped(m_plan.kind, relative, entry.skipped);
                continue;
            }
            std::exception_ptr failed;
            if (entry.isDir) {
                try {
                    co_await enterFolder(relative);
                } catch (...) {
                    failed = std::current_exception();
                }
            } else {
                const Outcome outcome = co_await fileOfFolder(id, relative, entry);
                failed = outcome.failure;
                if (!failed)
                    ++moved;
            }
            if (!m_queue)
                co_return false;
            // Only the first failure's text is kept; failures after a cancel are not counted.
            if (failed && !control->isCancelled() && failedFiles++ == 0)
                firstFailure = quoted(relative) + QStringLiteral(": ") + describe(failed);
            // fileDone runs for each file handled, moved or failed, with its size, unless
            // cancelled.
            if (!entry.isDir && !control->isCancelled())
                m_queue->fileDone(id, entry.size);
        }
        const bool cancelled = control->isCancelled();
        const QString done = m_plan.kind == TransferKind::upload ? QStringLiteral("Uploaded") : QStringLiteral("Downloaded");
        // Example: 10 files with 2 failed gives "2 of 10 files failed — …"; none failed gives
        // "Uploaded 10 files".
        const QString status = cancelled      ? TransferCancelled().message()
                             : failedFiles > 0 ? QStringLiteral("%1 of %2 failed — %3").arg(failedFiles).arg(fileCount(files), firstFailure)
                                               : done + QLatin1Char(' ') + fileCount(files);
        // After a cancel the count passed is files minus those moved, so files never reached count
        // with failed ones; otherwise only failedFiles.
        m_queue->finishFolder(id, status, cancelled || failedFiles > 0, files, cancelled ? files - moved : failedFiles,
                              cancelled ? status : firstFailure);
        co_return !cancelled && failedFiles == 0;
    }

    // One file of a folder: the failure, if it did not go.
    QCoro::Task<Outcome> fileOfFolder(QUuid id, QString relative, TreeEntry entry)
    {
        const BatchItem item{entry.relative, relative, entry.path, false, entry.size, entry.modified};
        Settled settled;
        try {
            // moreInBatch is always true here: other files of the folder may follow.
            settled = co_await settle(relative, item, true);
        } catch (...) {
            co_return Outcome{std::current_exception()};
        }
        // A skip, or a queue gone, is no failure.
        if (!m_queue || settled.how == Settled::How::skip)
            co_return Outcome{};
        // A rename changes only the last part: "photos/a.jpg" answered with "b.jpg" ->
        // "photos/b.jpg".
        const QString target = joined(splitRelative(relative).first, settled.name);
        TransferQueue::Move move = m_target->move(entry.path, target, settled.how == Settled::How::resume);
        const Outcome outcome = co_await m_queue->moveFile(m_plan.link, id, std::move(move));
        if (m_queue && outcome)
            m_target->written(target, item);
        co_return outcome;
    }

    // A folder to write into: there already, or made.
    QCoro::Task<> enterFolder(QString relative)
    {
        // A folder already there is written into; a file of that name stops with an error;
        // otherwise the folder is made.
        const std::optional<TargetFacts> there = co_await m_target->existing(relative);
        if (there && !there->isDir)
            throw StorageError(QStringLiteral("%1 is there as a file; it is not replaced").arg(quoted(relative)));
        if (!there)
            co_await m_target->makeFolder(relative);
    }

    static QString fileCount(int files)
    {
        return files == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(files);
    }

    QPointer<TransferQueue> m_queue;
    BatchPlan m_plan;
    std::unique_ptr<BatchTarget> m_target;
    // One rule per run, starting at ask.
    std::shared_ptr<BatchRule> m_rule = std::make_shared<BatchRule>(BatchRule::ask);
};

} // namespace

std::unique_ptr<BatchTarget> remoteTarget(std::shared_ptr<TransferLink> link, std::shared_ptr<StorageClient> browsing,
                                          const QString &folder)
{
    return std::make_unique<RemoteTarget>(std::move(link), std::move(browsing), folder);
}

std::unique_ptr<BatchTarget> localTarget(std::shared_ptr<TransferLink> link, const QString &folder)
{
    return std::make_unique<LocalTarget>(std::move(link), folder);
}

QCoro::Task<bool> runBatch(TransferQueue &queue, BatchPlan plan, std::unique_ptr<BatchTarget> target)
{
    // batch lives in this coroutine's frame, so its queue pointer and target outlast every await
    // of run.
    BatchRun batch(queue, std::move(plan), std::move(target));
    const bool failed = co_await batch.run();
    co_return failed;
}

bool resumes(StorageKind kind, TransferKind direction)
{
    // Every kind's downloads continue (REST, offsets, ranges); uploads only where the protocol
    // can append to what the server kept.
    return direction == TransferKind::download || kind == StorageKind::ftp || kind == StorageKind::sftp;
}

} // namespace tesmor

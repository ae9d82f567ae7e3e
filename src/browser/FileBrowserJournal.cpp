// Transfers remembered until they end, and those an earlier run left unfinished.
#include "browser/FileBrowserModel.h"

#include "async/RunOn.h"
#include "browser/BrowserTexts.h"
#include "storage/ReplacingFile.h"
#include "storage/SiteStore.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>

namespace tesmor {

namespace {

// The folder part of a server path ("/a/b.txt" -> "/a", "b.txt" -> "").
QString remoteFolderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : slash == 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace

void FileBrowserModel::restoreInterrupted()
{
    // An empty result means the journal loaded without trouble, and the status stays as it was.
    const QString problem = m_journal.load();
    if (!problem.isEmpty())
        setStatus(problem);
}

void FileBrowserModel::removeInterrupted(const QUuid &id)
{
    // An id not in the journal changes nothing.
    const std::optional<InterruptedTransfer> removed = m_journal.takeInterrupted(id);
    if (!removed)
        return;
    // For a download, whatever was kept at the destination is removed on the disk pool, after this
    // returns.
    if (removed->kind == TransferKind::download)
        m_disk.start([destination = removed->localPath] { DownloadFolders::removeKept(destination); });
    setStatus(QStringLiteral("%1 removed from the interrupted transfers").arg(quoted(removed->name())));
}

QCoro::Task<> FileBrowserModel::resumeInterrupted(QUuid id)
{
    // The transfer is looked up first, so an unknown id leaves everything unchanged.
    const auto found = std::find_if(m_journal.interrupted().cbegin(), m_journal.interrupted().cend(),
                                    [&id](const InterruptedTransfer &transfer) { return transfer.id == id; });
    if (found == m_journal.interrupted().cend())
        co_return;
    const QList<StorageSite> &saved = m_sites.sites();
    const auto site = std::find_if(saved.cbegin(), saved.cend(), [&found](const StorageSite &s) { return s.id == found->siteId; });
    // A transfer whose site was deleted stays in the journal and is reported instead of resumed.
    if (site == saved.cend()) {
        setStatus(QStringLiteral("%1 cannot be resumed: its site is no longer saved").arg(quoted(found->name())));
        co_return;
    }
    const StorageSite where = *site;
    // The transfer leaves the interrupted list here and is remembered again below under its new
    // queue id.
    InterruptedTransfer transfer = *m_journal.takeInterrupted(id);
    const bool upload = transfer.kind == TransferKind::upload;
    // The live transfer link is reused only when connected to this same site; otherwise the resume
    // gets a link and client of its own.
    std::shared_ptr<TransferLink> link = m_connected && m_connectedSite.id == where.id ? m_transfers : nullptr;
    if (!link) {
        link = std::make_shared<TransferLink>();
        link->client = m_makeClient(where, hostKeyApproval(), loginPrompt());
    }
    const QString name = transfer.name();
    transfer.id = m_queue.addWaitingJobs(transfer.kind, where.name, {name}).first();
    transfer.siteName = where.name;
    // It is remembered before any await, so the journal still holds it if the program stops while
    // the destination is checked.
    m_journal.remember(transfer);
    QPointer<FileBrowserModel> self(this);

    // What is at the destination now, not what was there when it was asked for: nothing is
    // replaced unasked.
    const QString folder = upload ? remoteFolderOf(transfer.remotePath) : QFileInfo(transfer.localPath).absolutePath();
    std::optional<ReplaceQuestion> question;
    TransferQueue::Taken taken;
    if (upload) {
        QList<RemoteItem> listed;
        std::exception_ptr failure;
        try {
            auto list = [l = link.get(), folder] {
                // The link may be new, so it is connected before the listing.
                l->connectOnce();
                return l->client->list(folder);
            };
            listed = co_await runOn(link->client->worker(), std::move(list));
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (failure) {
            // A folder that cannot be listed ends the job with the reason and sends nothing.
            m_queue.finishJob(transfer.id, QStringLiteral("Not sent: the folder could not be listed — ") + describe(failure), true);
            co_return;
        }
        const QFileInfo source(transfer.localPath);
        for (const RemoteItem &item : std::as_const(listed)) {
            // The question pairs the size and date on the server with those of the local source.
            if (item.name == name)
                question = ReplaceQuestion{TransferKind::upload, name, where.name, item.size, item.modified, source.size(),
                                           source.lastModified(), false};
        }
        // Later candidate names are checked against this same listing, not a fresh one.
        taken = [listed](const QString &candidate) {
            return std::any_of(listed.cbegin(), listed.cend(), [&candidate](const RemoteItem &item) { return item.name == candidate; });
        };
    } else {
        const QFileInfo there(transfer.localPath);
        // A dangling link counts as something in the way too.
        if (there.exists() || there.isSymLink())
            question = ReplaceQuestion{TransferKind::download, name, where.name, there.size(), there.lastModified(),
                                       transfer.size, std::nullopt, false};
        taken = [folder](const QString &candidate) {
            const QFileInfo info(QDir(folder).filePath(candidate));
            return info.exists() || info.isSymLink();
        };
    }
    QString target = name;
    if (question) {
        // A fresh ask rule per resume means each resumed transfer gets its own question.
        const Settled settled = co_await m_queue.settleExisting(std::make_shared<BatchRule>(BatchRule::ask),
                                                                std::move(*question), std::move(taken));
        if (!self)
            co_return;
        if (settled.how == Settled::How::skip) {
            m_queue.finishJob(transfer.id, settled.skipped, false);
            co_return;
        }
        target = settled.name;
        // The queue shows the name the file will actually have.
        if (target != name)
            m_queue.renameJob(transfer.id, target);
    }
    // The paths are rebuilt from the settled name: folder "/a" and target "b2.txt" give
    // "/a/b2.txt".
    if (upload)
        transfer.remotePath = normalizeRemotePath(folder + QLatin1Char('/') + target);
    else
        transfer.localPath = QDir(folder).filePath(target);
    // The journal now holds the final paths, so a further interruption resumes toward them.
    m_journal.remember(transfer);
    // A job the queue will not start is left as the queue keeps it.
    if (!m_queue.startJob(transfer.id))
        co_return;
    TransferQueue::Move move = [upload, local = transfer.localPath, remote = transfer.remotePath](StorageClient &client,
                                                                                                  const TransferControl &control) {
        if (upload)
            client.resumeUpload(local, remote, control);
        else
            client.resumeDownload(remote, local, control);
    };
    co_await m_queue.transfer(link, transfer.id, std::move(move));
    if (!self)
        co_return;
    if (link != m_transfers) // a connection of its own: its work is done
        co_await runOn(link->client->worker(), [c = link->client.get()] { c->disconnect(); });
    if (!self)
        co_return;
    // A download refreshes the local pane; an upload refreshes the remote pane only if it is on
    // the same connection and still shows that folder.
    if (!upload)
        co_await refreshLocal();
    else if (m_transfers == link && m_remotePath == folder)
        co_await refreshRemote(false);
}

} // namespace tesmor

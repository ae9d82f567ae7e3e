// Remote files edited in the desktop's applications, and permission bits.
#include "browser/FileBrowserModel.h"

#include "browser/BrowserTexts.h"
#include "storage/DisplayName.h"

#include <QPointer>

namespace tesmor {

QCoro::Task<> FileBrowserModel::editRemote(RemoteItem item)
{
    // Only files can be edited, and only while connected with a link for transfers.
    if (!m_connected || !m_transfers || item.isDir)
        co_return;
    // The name comes from the server: it names the copy, so it must stay inside the copy's folder.
    if (!isPlainName(item.name)) {
        setStatus(refusedNameText(item.name));
        co_return;
    }
    // The link and site name are taken now, so a later disconnect or switch can be seen after the
    // download.
    const std::shared_ptr<TransferLink> link = m_transfers;
    const QString siteName = m_connectedSite.name;
    QString copy;
    try {
        // The copy is named after the readable form of the server's name; a failure to make the
        // path ends the edit with its message in the status.
        copy = m_edits.newCopyPath(readableName(item.name));
    } catch (const std::exception &error) {
        setStatus(QString::fromUtf8(error.what()));
        co_return;
    }
    QPointer<FileBrowserModel> self(this);
    // The download goes through the queue as one job that starts at once, so it shows among the
    // transfers; its id finds the result afterwards.
    const QUuid id = m_queue.addWaitingJobs(TransferKind::download, siteName, {item.name}).first();
    m_queue.startJob(id);
    TransferQueue::Move move = [remote = item.path, copy](StorageClient &client, const TransferControl &control) {
        client.download(remote, copy, control);
    };
    co_await m_queue.transfer(link, id, std::move(move));
    if (!self)
        co_return;
    const TransferEntry *entry = m_queue.findJob(id);
    // A failed download says why in the status; a site left meanwhile takes no edits.
    if (!entry || entry->job.failed || link != m_transfers) {
        m_edits.drop(copy);
        co_return;
    }
    // Each save the watcher reports becomes an upload over this link, under the site name taken
    // before the download.
    m_edits.watch(copy, item.path, [this, link, siteName](QString localPath, QString remotePath) {
        return sendEdit(link, siteName, std::move(localPath), std::move(remotePath));
    });
    setStatus(QStringLiteral("Editing %1: each save is uploaded to %2").arg(quoted(item.name), siteName));
    // The view opens the local copy in the desktop's application for it.
    Q_EMIT openFileRequested(copy);
}

// Uploads one saved copy as its own queue job and reports whether it succeeded; false also when
// the model is gone. The job is named after the last path segment, so "/a/b.txt" shows as "b.txt".
QCoro::Task<bool> FileBrowserModel::sendEdit(std::shared_ptr<TransferLink> link, QString siteName, QString localPath,
                                              QString remotePath)
{
    QPointer<FileBrowserModel> self(this);
    const QString name = remotePath.section(QLatin1Char('/'), -1);
    const QUuid id = m_queue.addWaitingJobs(TransferKind::upload, siteName, {name}).first();
    m_queue.startJob(id);
    TransferQueue::Move move = [localPath, remotePath](StorageClient &client, const TransferControl &control) {
        client.upload(localPath, remotePath, control);
    };
    co_await m_queue.transfer(link, id, std::move(move));
    if (!self)
        co_return false;
    const TransferEntry *entry = m_queue.findJob(id);
    const bool sent = entry && !entry->job.failed;
    // Only success is reported here; a failed upload is left to the queue's own failure report.
    if (sent)
        setStatus(QStringLiteral("Saved %1 to %2").arg(quoted(name), siteName));
    co_return sent;
}

QCoro::Task<> FileBrowserModel::chmodRemote(QList<RemoteItem> items, int mode)
{
    if (!hasPermissions() || items.isEmpty())
        co_return;
    QPointer<FileBrowserModel> self(this);
    // The message is built before the items are moved into actOnEach, for one item by name and
    // otherwise by count.
    const QString done = items.size() == 1 ? QStringLiteral("Permissions of %1 set to %2").arg(quoted(items.first().name), permissionText(mode))
                                           : QStringLiteral("Permissions of %1 items set to %2").arg(items.size()).arg(permissionText(mode));
    ItemAction chmod = [mode](StorageClient &client, const RemoteItem &item) { client.chmod(item.path, mode); };
    FailedText failed = [](const RemoteItem &item, const QString &reason) {
        return QStringLiteral("The permissions of %1 were not changed — %2").arg(quoted(item.name), reason);
    };
    // True only when no item failed. Each failure replaces the status, so after several the last
    // reason is shown.
    const bool changed = co_await actOnEach(std::move(items), std::move(chmod), std::move(failed));
    if (!self)
        co_return;
    if (changed)
        setStatus(done);
    // The list shows what the server made of it; the status keeps saying what happened.
    co_await refreshRemote(false);
}

} // namespace tesmor

// Uploads and downloads: what a batch is made of, and where its files go.
#include "browser/FileBrowserModel.h"

#include "browser/BatchTransfer.h"
#include "storage/DisplayName.h"

#include <QDir>
#include <QPointer>

namespace tesmor {

QCoro::Task<> FileBrowserModel::upload(QList<LocalItem> items)
{
    if (!m_connected || !m_client || !m_transfers || items.isEmpty())
        co_return;
    BatchPlan plan{TransferKind::upload, m_connectedSite.name, resumes(m_connectedSite.kind, TransferKind::upload), m_transfers, {}, {}};
    for (const LocalItem &item : items)
        plan.items.append(BatchItem{item.name, item.name, item.path, item.isDir, item.size, item.modified});
    // The folder the user saw when asking, even if they move on while the files go.
    const QString folder = m_remotePath;
    // Remembered until they end, so that an exit meanwhile leaves them to be resumed.
    plan.remember = [this, siteId = m_connectedSite.id, siteName = m_connectedSite.name,
                     folder](const QUuid &id, const BatchItem &item, const QString &name) {
        const QString remote = normalizeRemotePath(folder + QLatin1Char('/') + name);
        m_journal.remember({id, TransferKind::upload, siteId, siteName, remote, item.path, item.size});
    };
    std::unique_ptr<BatchTarget> target = remoteTarget(m_transfers, m_client, folder);
    QPointer<FileBrowserModel> self(this);
    const bool failed = co_await runBatch(m_queue, std::move(plan), std::move(target));
    if (self)
        co_await refreshRemote(!failed);
}

QCoro::Task<> FileBrowserModel::download(QList<RemoteItem> items)
{
    if (!m_client || !m_transfers || items.isEmpty())
        co_return;
    BatchPlan plan{TransferKind::download, m_connectedSite.name, resumes(m_connectedSite.kind, TransferKind::download),
                   m_transfers, {}, {}};
    for (const RemoteItem &item : items) {
        // The name comes from the server: it must not lead out of the folder the user sees. One
        // that is not UTF-8 is saved under its readable form ("caf\xE9.txt").
        const QString target = isPlainName(item.name) ? readableName(item.name) : QString();
        plan.items.append(BatchItem{item.name, target, item.path, item.isDir, item.size, item.modified});
    }
    plan.remember = [this, siteId = m_connectedSite.id, siteName = m_connectedSite.name,
                     into = QDir(m_localPath)](const QUuid &id, const BatchItem &item, const QString &name) {
        m_journal.remember({id, TransferKind::download, siteId, siteName, item.path, into.filePath(name), item.size});
    };
    std::unique_ptr<BatchTarget> target = localTarget(m_transfers, m_localPath);
    QPointer<FileBrowserModel> self(this);
    co_await runBatch(m_queue, std::move(plan), std::move(target));
    if (self)
        co_await refreshLocal();
}

} // namespace tesmor

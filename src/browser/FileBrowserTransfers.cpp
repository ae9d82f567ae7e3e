// Uploads and downloads: what a batch asks of the transfer queue, and where each file goes.
#include "browser/FileBrowserModel.h"

#include "async/RunOn.h"
#include "browser/BrowserTexts.h"
#include "storage/DisplayName.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace tesmor {

namespace {

// Something at a local path, even a link that leads nowhere (a download would replace it too).
bool occupied(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

template<typename Item>
void FileBrowserModel::leaveOutFolders(QList<Item> &items, TransferKind kind)
{
    QStringList folders;
    for (const Item &item : items) {
        if (item.isDir)
            folders.append(quoted(item.name));
    }
    if (folders.isEmpty())
        return;
    items.removeIf([](const Item &item) { return item.isDir; });
    setStatus((kind == TransferKind::upload ? QStringLiteral("Folders cannot be uploaded yet: ")
                                            : QStringLiteral("Folders cannot be downloaded yet: "))
              + folders.join(QStringLiteral(", ")) + QStringLiteral(" left out"));
}

QCoro::Task<> FileBrowserModel::upload(QList<LocalItem> items)
{
    if (!m_connected || !m_client || !m_transfers)
        co_return;
    const std::shared_ptr<TransferLink> link = m_transfers;
    const std::shared_ptr<StorageClient> browsing = m_client;
    const QString siteName = m_connectedSite.name;
    const QUuid siteId = m_connectedSite.id;
    // The folder the user saw when asking, even if they move on while the files go.
    const QString folder = m_remotePath;
    leaveOutFolders(items, TransferKind::upload);
    if (items.isEmpty())
        co_return;
    QStringList names;
    for (const LocalItem &item : items)
        names.append(item.name);
    const QList<QUuid> ids = m_queue.addWaitingJobs(TransferKind::upload, siteName, names);
    // Remembered until they end, so that an exit meanwhile leaves them to be resumed.
    const auto remember = [&](qsizetype i, const QString &name) {
        const QString remote = normalizeRemotePath(folder + QLatin1Char('/') + name);
        m_journal.remember({ids[i], TransferKind::upload, siteId, siteName, remote, items[i].path, items[i].size});
    };
    for (qsizetype i = 0; i < items.size(); ++i)
        remember(i, items[i].name);
    QPointer<FileBrowserModel> self(this);

    // What the folder holds now, not what the pane showed some time ago: nothing is replaced
    // unasked.
    QHash<QString, RemoteItem> present;
    std::exception_ptr failure;
    try {
        auto list = [c = browsing.get(), folder] { return c->list(folder); };
        const QList<RemoteItem> listed = co_await runOn(browsing->worker(), std::move(list));
        for (const RemoteItem &item : listed)
            present.insert(item.name, item);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        const QString reason = QStringLiteral("Not sent: the folder could not be listed — ") + describe(failure);
        for (const QUuid &id : ids)
            m_queue.finishJob(id, reason, true);
        setStatus(reason);
        co_return;
    }

    const auto replaceAll = std::make_shared<bool>(false);
    bool failed = false;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const TransferEntry *waiting = m_queue.findJob(ids[i]);
        if (!waiting || waiting->job.done)
            continue; // cancelled before its turn
        QString name = items[i].name;
        if (present.contains(name)) {
            const RemoteItem &there = present[name];
            ReplaceQuestion question{TransferKind::upload, name, siteName, there.size, there.modified,
                                     items[i].size, items[i].modified, i + 1 < items.size()};
            TransferQueue::Taken taken = [&present](const QString &candidate) { return present.contains(candidate); };
            const std::optional<QString> settled = co_await m_queue.settleExisting(replaceAll, ids[i], std::move(question), std::move(taken));
            if (!self)
                co_return;
            if (!settled)
                continue;
            name = *settled;
        }
        remember(i, name);
        if (!m_queue.startJob(ids[i]))
            continue;
        const QString remote = normalizeRemotePath(folder + QLatin1Char('/') + name);
        TransferQueue::Move move = [local = items[i].path, remote](StorageClient &client, const TransferControl &control) {
            client.upload(local, remote, control);
        };
        co_await m_queue.transfer(link, ids[i], std::move(move));
        if (!self)
            co_return;
        const TransferEntry *entry = m_queue.findJob(ids[i]);
        failed = failed || (entry && entry->job.failed);
        present.insert(name, RemoteItem{name, remote, false, items[i].size, items[i].modified});
    }
    co_await refreshRemote(!failed);
}

QCoro::Task<> FileBrowserModel::download(QList<RemoteItem> items)
{
    if (!m_client || !m_transfers)
        co_return;
    const std::shared_ptr<TransferLink> link = m_transfers;
    const QString siteName = m_connectedSite.name;
    const QUuid siteId = m_connectedSite.id;
    const QString folder = m_localPath;
    leaveOutFolders(items, TransferKind::download);
    if (items.isEmpty())
        co_return;
    QStringList names;
    for (const RemoteItem &item : items)
        names.append(item.name);
    const QList<QUuid> ids = m_queue.addWaitingJobs(TransferKind::download, siteName, names);
    QPointer<FileBrowserModel> self(this);
    const auto replaceAll = std::make_shared<bool>(false);
    const QDir into(folder);
    // Remembered until they end, so that an exit meanwhile leaves them to be resumed.
    const auto remember = [&](qsizetype i, const QString &name) {
        m_journal.remember({ids[i], TransferKind::download, siteId, siteName, items[i].path, into.filePath(name), items[i].size});
    };
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (isPlainName(items[i].name))
            remember(i, readableName(items[i].name));
    }
    for (qsizetype i = 0; i < items.size(); ++i) {
        const TransferEntry *waiting = m_queue.findJob(ids[i]);
        if (!waiting || waiting->job.done)
            continue; // cancelled before its turn
        // The name comes from the server: it must not lead out of the folder the user sees.
        if (!isPlainName(items[i].name)) {
            m_queue.finishJob(ids[i], refusedNameText(items[i].name), true);
            continue;
        }
        // A name that is not UTF-8 is saved under its readable form ("caf\xE9.txt").
        QString name = readableName(items[i].name);
        const QFileInfo there(into.filePath(name));
        if (occupied(there.filePath())) {
            const QDateTime modified = there.lastModified();
            ReplaceQuestion question{TransferKind::download, name, siteName, there.size(),
                                     modified.isValid() ? std::optional<QDateTime>(modified) : std::nullopt,
                                     items[i].size, items[i].modified, i + 1 < items.size()};
            TransferQueue::Taken taken = [&into](const QString &candidate) { return occupied(into.filePath(candidate)); };
            const std::optional<QString> settled = co_await m_queue.settleExisting(replaceAll, ids[i], std::move(question), std::move(taken));
            if (!self)
                co_return;
            if (!settled)
                continue;
            name = *settled;
        }
        remember(i, name);
        if (!m_queue.startJob(ids[i]))
            continue;
        const QString destination = into.filePath(name);
        TransferQueue::Move move = [remote = items[i].path, destination](StorageClient &client, const TransferControl &control) {
            client.download(remote, destination, control);
        };
        co_await m_queue.transfer(link, ids[i], std::move(move));
        if (!self)
            co_return;
    }
    co_await refreshLocal();
}

} // namespace tesmor

// Changes to what the panes show: rename in either pane, delete of remote files and folders.
#include "browser/FileBrowserModel.h"

#include "async/RunOn.h"
#include "browser/BrowserTexts.h"
#include "storage/FolderTree.h"
#include "storage/StorageError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>

namespace tesmor {

namespace {

// Shared by local and remote rename, so either pane reports a taken name the same way.
QString takenText(const QString &name)
{
    return QStringLiteral("%1 already exists here; nothing was renamed").arg(quoted(name));
}

QString countText(qint64 count, const char *one, const char *many)
{
    // Picks the singular only for exactly one: 1 gives "1 file", while 0 and 3 give "0 files" and
    // "3 files".
    return count == 1 ? QStringLiteral("1 ") + QLatin1String(one) : QStringLiteral("%1 %2").arg(count).arg(QLatin1String(many));
}

// What a delete takes away: every file and folder below the chosen ones, and those.
struct DeleteCount {
    // Held through a shared_ptr so the walk on the client's worker and the awaiting coroutine both
    // reach the same counters.
    qint64 files = 0;
    qint64 folders = 0;
};

// Gives `from` the name `to` unless something has it: the check and the rename are one step where
// the file system can do that.
void renameLocalFile(const QString &from, const QString &to)
{
    // The system calls need the path in the file system's 8-bit encoding, not a QString.
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    // RENAME_NOREPLACE makes the kernel fail with EEXIST instead of replacing the target, so no
    // other process can slip a file in between a check and the rename.
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return;
    // errno is saved at once, because the QFileInfo checks below can overwrite it.
    int error = errno;
    // Here the existence check and the plain rename are two separate steps.
    if (error == EINVAL || error == ENOSYS) { // a file system that cannot refuse by itself
        const QFileInfo there(to);
        // exists() follows links, so isSymLink() is also needed to count a dangling link as taken.
        if (there.exists() || there.isSymLink())
            error = EEXIST;
        else if (::rename(source.constData(), target.constData()) == 0)
            return;
        else
            error = errno;
    }
    if (error == EEXIST)
        throw StorageError(takenText(QFileInfo(to).fileName()));
    throw StorageError(QString::fromLocal8Bit(strerror(error)));
}

} // namespace

// Runs work on the client's worker and counts the model as busy meanwhile. Exceptions are caught
// and returned in the Outcome rather than thrown, so callers test failure after the await. The
// busy count is lowered only if the model still exists.
QCoro::Task<Outcome> FileBrowserModel::whileBusy(std::shared_ptr<StorageClient> client, std::function<void()> work)
{
    QPointer<FileBrowserModel> self(this);
    changeBusy(+1);
    std::exception_ptr failure;
    try {
        co_await runOn(client->worker(), std::move(work));
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        changeBusy(-1);
    co_return Outcome{failure};
}

QString FileBrowserModel::deleteQuestion(const QList<RemoteItem> &items) const
{
    // One file reads "Delete "a.txt" from Site?", one folder "Delete the folder "a" from Site?",
    // and three items "Delete 3 items from Site?".
    const QString what = items.size() == 1 ? (items.first().isDir ? QStringLiteral("the folder ") : QString()) + quoted(items.first().name)
                                           : QString::number(items.size()) + QStringLiteral(" items");
    return QStringLiteral("Delete %1 from %2?").arg(what, m_connectedSite.name);
}

// Files alone are deleted at once or after a question, depending on the setting. Any folder in the
// list means counting everything below it first, and then the question is asked whatever the
// setting says. The question is only emitted here; the deletion happens when the view answers it.
QCoro::Task<> FileBrowserModel::requestDelete(QList<RemoteItem> items)
{
    if (!m_client || items.isEmpty())
        co_return;
    const bool hasFolders = std::any_of(items.begin(), items.end(), [](const RemoteItem &item) { return item.isDir; });
    if (!hasFolders) {
        if (asksBeforeDeleting())
            Q_EMIT deleteConfirmationAsked(deleteQuestion(items), items);
        else
            co_await deleteRemote(std::move(items));
        co_return;
    }
    // The client, site name and status are taken before the await, because the user may connect
    // elsewhere or the status may change while the walk runs.
    const std::shared_ptr<StorageClient> client = m_client;
    const QString siteName = m_connectedSite.name;
    QPointer<FileBrowserModel> self(this);
    const QString before = m_status;
    setStatus(QStringLiteral("Counting what is to be deleted…"));
    const auto count = std::make_shared<DeleteCount>();
    // Each chosen item counts itself, and a folder also counts every entry the walk reports below
    // it. One folder holding two files and a subfolder gives 2 files and 2 folders.
    std::function<void()> walk = [c = client.get(), items, count] {
        for (const RemoteItem &item : items) {
            if (!item.isDir) {
                ++count->files;
                continue;
            }
            ++count->folders;
            walkRemoteFolder(*c, item.path, [&count](const TreeEntry &entry) { ++(entry.isDir ? count->folders : count->files); });
        }
    };
    const Outcome counted = co_await whileBusy(client, std::move(walk));
    const std::exception_ptr failure = counted.failure;
    if (!self)
        co_return;
    // A failed count asks nothing, so nothing is deleted without an accurate figure.
    if (failure) {
        setStatus(QStringLiteral("Nothing was deleted: the folder could not be read — ") + describe(failure));
        co_return;
    }
    if (client != m_client)
        co_return; // another site meanwhile: the question would name the wrong one
    // The counting message is replaced by whatever the status said before it.
    setStatus(before);
    Q_EMIT deleteConfirmationAsked(QStringLiteral("Delete %1 and %2 from %3?")
                                       .arg(countText(count->files, "file", "files"), countText(count->folders, "folder", "folders"), siteName),
                                   items);
}

QString FileBrowserModel::renameNote() const
{
    // Empty unless connected to an object store, so other kinds show no note.
    if (!m_connected || !isObjectStore(m_connectedSite.kind))
        return {};
    return QStringLiteral("%1 cannot rename in place: the file (or every file of a folder) is copied to the new name, "
                          "then the original is deleted.")
        .arg(m_connectedSite.name);
}

QCoro::Task<> FileBrowserModel::renameRemote(RemoteItem item, QString name)
{
    // Keeping the same name does nothing, and without a connection there is nothing to rename.
    if (!m_client || name == item.name)
        co_return;
    if (!isPlainName(name)) {
        setStatus(refusedNameText(name));
        co_return;
    }
    const std::shared_ptr<StorageClient> client = m_client;
    const QString path = normalizeRemotePath(item.path);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // The new name stays in the item's folder: "/a/b.txt" gives "/a", "/b.txt" gives "/", and
    // "b.txt" gives no folder, so the target is the bare new name.
    const QString folder = slash < 0 ? QString() : slash == 0 ? QStringLiteral("/") : path.left(slash);
    const QString target = folder.isEmpty() ? name : normalizeRemotePath(folder + QLatin1Char('/') + name);
    QPointer<FileBrowserModel> self(this);
    // Servers differ on whether a rename replaces what has the name: it is looked for first.
    std::function<void()> rename = [c = client.get(), folder, from = item.path, target, name] {
        const QList<RemoteItem> there = c->list(folder);
        // The comparison is exact, so a name differing only in case is not treated as taken.
        if (std::any_of(there.begin(), there.end(), [&name](const RemoteItem &entry) { return entry.name == name; }))
            throw StorageError(takenText(name));
        c->rename(from, target);
    };
    const Outcome renamed = co_await whileBusy(client, std::move(rename));
    const std::exception_ptr failure = renamed.failure;
    if (!self)
        co_return;
    // The pane is refreshed after failures too, so it shows what the server actually holds.
    setStatus(failure ? describe(failure) : QStringLiteral("Renamed %1 to %2").arg(quoted(item.name), quoted(name)));
    co_await refreshRemote(false);
}

QCoro::Task<> FileBrowserModel::renameLocal(LocalItem item, QString name)
{
    if (name == item.name)
        co_return;
    if (!isPlainName(name)) {
        setStatus(refusedNameText(name));
        co_return;
    }
    // The target is a sibling of the item, in the same folder on this computer.
    const QString target = QFileInfo(item.path).dir().filePath(name);
    QPointer<FileBrowserModel> self(this);
    std::exception_ptr failure;
    try {
        auto rename = [from = item.path, target] { renameLocalFile(from, target); };
        // Runs on the single-threaded disk pool, so it is ordered with the local listings made
        // there.
        co_await runOn(&m_disk, std::move(rename));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    setStatus(failure ? describe(failure) : QStringLiteral("Renamed %1 to %2").arg(quoted(item.name), quoted(name)));
    co_await refreshLocal();
}

} // namespace tesmor

// The local pane: the folder on this computer and what is done in it.
#include "browser/FileBrowserModel.h"

#include "async/RunOn.h"
#include "browser/BrowserTexts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace tesmor {

namespace {

LocalItem localItemOf(const QFileInfo &info)
{
    const bool isDir = info.isDir();
    const QDateTime modified = info.lastModified();
    // Folders get size 0, and a modification time that cannot be read becomes an empty optional.
    return LocalItem{info.fileName(), info.absoluteFilePath(), isDir, isDir ? 0 : info.size(),
                     modified.isValid() ? std::optional<QDateTime>(modified) : std::nullopt};
}

// The entries of a folder, hidden ones too (the pane decides what it shows); an unreadable
// folder lists as empty.
QList<LocalItem> listLocal(const QString &path)
{
    // NoSort leaves the order to the pane.
    const QFileInfoList entries =
        QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden, QDir::NoSort);
    QList<LocalItem> items;
    items.reserve(entries.size());
    for (const QFileInfo &info : entries)
        items.append(localItemOf(info));
    return items;
}

} // namespace

QCoro::Task<> FileBrowserModel::refreshLocal()
{
    QPointer<FileBrowserModel> self(this);
    // Each listing takes a new generation number; only the latest one may reach the pane, so an
    // older listing that ends later is dropped.
    const quint64 generation = ++m_localGeneration;
    const QString path = m_localPath;
    auto list = [path] { return listLocal(path); };
    QList<LocalItem> items = co_await runOn(&m_disk, std::move(list));
    if (!self || generation != m_localGeneration)
        co_return; // a newer listing was asked for meanwhile
    setLocalListing(std::move(items));
}

void FileBrowserModel::localUp()
{
    QDir dir(m_localPath);
    // At the root cdUp fails and the path stays, but the folder is still listed again.
    if (dir.cdUp())
        setLocalPath(dir.absolutePath());
    refreshLocal();
}

void FileBrowserModel::openLocal(const LocalItem &item)
{
    // A file is handed to the view to open; only folders change the pane.
    if (!item.isDir) {
        Q_EMIT openFileRequested(item.path);
        return;
    }
    setLocalPath(item.path);
    refreshLocal();
}

void FileBrowserModel::mkdirLocal(const QString &name)
{
    // An empty name is ignored without a message.
    if (name.isEmpty())
        return;
    if (!isPlainName(name)) {
        setStatus(refusedNameText(name));
        return;
    }
    const QByteArray path = QFile::encodeName(QDir(m_localPath).filePath(name));
    if (::mkdir(path.constData(), 0777) != 0) // the umask decides, as for any new folder
        setStatus(QStringLiteral("New folder %1 was not made — %2").arg(quoted(name), QString::fromLocal8Bit(strerror(errno))));
    // Refreshed after a failure too.
    refreshLocal();
}

bool FileBrowserModel::isPlainName(const QString &name)
{
    // Rejects names that would leave the folder or reach elsewhere: "", ".", "..", "a/b", "a\b"
    // and any NUL. "a.txt" and ".hidden" pass.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

// Paths that no longer exist are skipped; the rest keep their order.
QList<LocalItem> FileBrowserModel::localItemsAt(const QStringList &paths)
{
    QList<LocalItem> items;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (info.exists())
            items.append(localItemOf(info));
    }
    return items;
}

} // namespace tesmor

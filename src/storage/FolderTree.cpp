/*
 * Walks remote and local folder trees depth-first and calls take for each entry before descending
 * into it. Each public call makes one Bounds that the recursion shares, so depth and the total
 * entry count are checked across the whole tree, and a StorageError is thrown past either limit.
 * Remote walks and deletion list folders through StorageClient and skip names isAddressableName
 * rejects. The local walk compares symbolic-link targets with the canonical root and marks links
 * that leave it, or lead to folders inside it, as skipped. Moving by copy walks the source and
 * removes it only after the walk returns.
 */
#include "storage/FolderTree.h"

#include "storage/StorageError.h"

#include <QDir>
#include <QFileInfo>

namespace tesmor {

namespace {

QString joined(const QString &folder, const QString &name)
{
    // At the root the relative path is just the name, "file.txt"; below it, the name is joined to
    // the relative path, "sub/file.txt".
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

// Counts what a walk met and stops it past its limits.
class Bounds {
public:
    explicit Bounds(WalkLimits limits) : m_limits(limits) {}
    void enter(int depth) const
    {
        // The root is depth 0, so with the default of 64 a folder 64 levels below it is entered
        // and one 65 levels below throws.
        if (depth > m_limits.maxDepth)
            throw StorageError(QStringLiteral("The folder is nested more than %1 levels deep").arg(m_limits.maxDepth));
    }
    void count()
    {
        // Counts every entry before it is taken, skipped ones included. With 1'000'000, the
        // 1'000'001st entry throws.
        if (++m_entries > m_limits.maxEntries)
            throw StorageError(QStringLiteral("The folder holds more than %1 entries").arg(m_limits.maxEntries));
    }

private:
    WalkLimits m_limits;
    qsizetype m_entries = 0;
};

void walkRemote(StorageClient &client, const QString &folder, const QString &relative, int depth, Bounds &bounds,
                const TakeEntry &take)
{
    bounds.enter(depth);
    // A server's "." or ".." (object stores list ".." for the parent) never leads anywhere new.
    for (const RemoteItem &item : client.list(folder)) {
        if (!isAddressableName(item.name))
            continue;
        bounds.count();
        const TreeEntry entry{item.path, joined(relative, item.name), item.isDir, item.size, item.modified, {}};
        take(entry);
        if (item.isDir)
            walkRemote(client, item.path, entry.relative, depth + 1, bounds, take);
    }
}

bool isWithin(const QString &path, const QString &root)
{
    // Matching on root + '/' keeps "/data/ab" from counting "/data/abc" as inside it. A root of
    // "/" contains every path.
    return path == root || path.startsWith(root + QLatin1Char('/')) || root == QLatin1String("/");
}

void walkLocal(const QString &root, const QString &folder, const QString &relative, int depth, Bounds &bounds,
               const TakeEntry &take)
{
    bounds.enter(depth);
    // Paths are built from the folder as given, and only the link targets are compared with the
    // canonical root.
    const QDir dir(folder);
    if (!dir.isReadable())
        throw StorageError(QStringLiteral("Cannot read %1").arg(folder));
    // Hidden includes dot files and System includes broken links. Sorting by name gives a stable
    // order.
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                    QDir::Name);
    for (const QFileInfo &info : entries) {
        bounds.count();
        TreeEntry entry{info.filePath(), joined(relative, info.fileName()), false, 0, info.lastModified(), {}};
        if (info.isSymLink()) {
            const QString target = info.canonicalFilePath(); // empty for a link that leads nowhere
            if (target.isEmpty() || !isWithin(target, root))
                entry.skipped = QStringLiteral("a symbolic link leading out of the folder");
            else if (QFileInfo(target).isDir())
                entry.skipped = QStringLiteral("a symbolic link to a folder inside it");
        }
        // Skipped entries keep isDir false and size 0, so the walk never descends through a link.
        // A link to a file inside the root is taken as a file.
        if (entry.skipped.isEmpty()) {
            entry.isDir = info.isDir();
            entry.size = entry.isDir ? 0 : info.size();
        }
        take(entry);
        if (entry.isDir && entry.skipped.isEmpty())
            walkLocal(root, info.filePath(), entry.relative, depth + 1, bounds, take);
    }
}

void removeRemote(StorageClient &client, const QString &folder, int depth, Bounds &bounds)
{
    bounds.enter(depth);
    QStringList folders;
    // Subfolders are collected and visited after the listing, so each folder's files go first,
    // then its subfolders, then the folder.
    for (const RemoteItem &item : client.list(folder)) {
        if (!isAddressableName(item.name))
            continue;
        bounds.count();
        if (item.isDir)
            folders.append(item.path);
        else
            client.remove(item.path, false);
    }
    for (const QString &sub : folders)
        removeRemote(client, sub, depth + 1, bounds);
    // The folder is removed last, with true where files got false, once everything below it is
    // gone.
    client.remove(folder, true);
}

} // namespace

void walkRemoteFolder(StorageClient &client, const QString &root, const TakeEntry &take, WalkLimits limits)
{
    Bounds bounds(limits);
    // The root itself gets an empty relative path and is never passed to take.
    walkRemote(client, root, QString(), 0, bounds, take);
}

void walkLocalFolder(const QString &root, const TakeEntry &take, WalkLimits limits)
{
    const QFileInfo info(root);
    const QString canonical = info.canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist. isDir follows links, so a root
    // that is a link to a folder is accepted.
    if (canonical.isEmpty() || !info.isDir())
        throw StorageError(QStringLiteral("%1 is not a folder").arg(root));
    Bounds bounds(limits);
    walkLocal(canonical, root, QString(), 0, bounds, take);
}

void removeRemoteFolder(StorageClient &client, const QString &root, WalkLimits limits)
{
    Bounds bounds(limits);
    removeRemote(client, root, 0, bounds);
}

void moveRemoteFolderByCopy(StorageClient &client, const QString &from, const QString &to,
                            const std::function<void(const QString &source, const QString &target)> &copyFile)
{
    // The walk gives each folder before what it holds, so every mkdir for a parent comes before
    // its files are copied.
    client.mkdir(to);
    walkRemoteFolder(client, from, [&](const TreeEntry &entry) {
        const QString target = to + QLatin1Char('/') + entry.relative;
        if (entry.isDir)
            client.mkdir(target);
        else
            copyFile(entry.path, target);
    });
    // Reached only when the walk returned. Anything thrown by copyFile, mkdir or list leaves from
    // untouched.
    removeRemoteFolder(client, from);
}

} // namespace tesmor

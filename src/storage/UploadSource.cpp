/*
 * Helpers that uploads share: opening the local file, wording read failures, naming and finding
 * the hidden temporary file an upload writes, and checking at the end that the whole unchanged
 * file was sent.
 */
#include "storage/UploadSource.h"

#include "storage/PartialName.h"

#include <QFileInfo>

#include <sys/stat.h>

namespace tesmor {

void openUploadSource(QFile &file, const QString &path)
{
    // A folder is refused by name before the open, so its message reads "it is a folder" rather
    // than the open's error.
    if (QFileInfo(path).isDir())
        throw cannotRead(path, QStringLiteral("it is a folder"));
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        throw cannotRead(path, file.errorString());
}

StorageError cannotRead(const QString &path, const QString &reason)
{
    return StorageError(QStringLiteral("Cannot read %1: %2").arg(path, reason));
}

QString temporaryUploadPath(const QString &target)
{
    // With no slash lastIndexOf gives -1, so the prefix is empty and the whole target is the name:
    // "a/b.txt" keeps "a/" and renames "b.txt".
    const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
    return target.left(slash + 1) + partialName(target.mid(slash + 1));
}

std::optional<RemoteItem> keptUpload(const QList<RemoteItem> &folder, const QString &target, qint64 sourceSize)
{
    const QString name = target.mid(target.lastIndexOf(QLatin1Char('/')) + 1);
    std::optional<RemoteItem> kept;
    for (const RemoteItem &item : folder) {
        // Only files no larger than the source count, and the largest one wins; a tie keeps the
        // first one listed.
        if (!item.isDir && item.size <= sourceSize && isPartialNameOf(item.name, name) && (!kept || item.size > kept->size))
            kept = item;
    }
    return kept;
}

void requireWholeUpload(const QFile &source, qint64 sizeAtStart, qint64 sent, qint64 serverSize)
{
    struct stat status {};
    // The size is read again from the open handle, so a file that was replaced or truncated since
    // sizeAtStart is caught; a failed fstat also throws.
    const bool sizeNowKnown = ::fstat(source.handle(), &status) == 0;
    if (sent != sizeAtStart || !sizeNowKnown || qint64(status.st_size) != sizeAtStart
        || (serverSize >= 0 && serverSize != sent))
        throw StorageError(QStringLiteral("The file changed while it was being uploaded"));
}

} // namespace tesmor

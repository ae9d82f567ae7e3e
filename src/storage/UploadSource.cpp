#include "storage/UploadSource.h"

#include <QFileInfo>

namespace tesmor {

void openUploadSource(QFile &file, const QString &path)
{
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

} // namespace tesmor

/*
 * Creates the user's folders and files with owner-only permissions. Folders are made with any
 * missing parents and then narrowed to 0700. Files are written through QSaveFile, so the target
 * appears only on commit. An unreadable file is renamed aside with a timestamp suffix.
 */
#include "platform/OwnerOnlyFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace tesmor::OwnerOnlyFiles {

bool makeFolder(const QString &path)
{
    // Qt creates folders with 0777 less the umask; the data root and below are the user's alone.
    return QDir().mkpath(path)
        && QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

bool writeFile(const QString &path, const QByteArray &contents)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write cancels the save, so the existing file is left untouched rather than replaced
    // by a partial one.
    if (file.write(contents) != contents.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

QString moveAside(const QString &path)
{
    const QString target =
        path + QStringLiteral(".unreadable-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    return QFile::rename(path, target) ? target : QString();
}

} // namespace tesmor::OwnerOnlyFiles

#pragma once

#include <QByteArray>
#include <QString>

// Files that hold the user's data: folders 0700, files 0600, and every file written whole through
// a temporary file that is flushed and renamed, so a reader never sees half of one.
namespace tesmor::OwnerOnlyFiles {

bool makeFolder(const QString &path);                           // with missing parents
bool writeFile(const QString &path, const QByteArray &contents); // atomic; false on any failure
// Renames an unreadable file out of the way ("NAME.unreadable-yyyyMMdd-HHmmss") so that the next
// write does not destroy what might still be recovered. Returns the new path, empty on failure.
QString moveAside(const QString &path);

} // namespace tesmor::OwnerOnlyFiles

#pragma once

#include "storage/StorageError.h"

#include <QFile>
#include <QString>

namespace tesmor {

// The local file of an upload, opened for reading before anything goes to the server; a folder or
// an unreadable file fails with StorageError "Cannot read PATH: reason".
void openUploadSource(QFile &file, const QString &path);

// A local read that failed, worded like the failed open.
StorageError cannotRead(const QString &path, const QString &reason);

} // namespace tesmor

#pragma once

#include "storage/StorageError.h"
#include "storage/StorageModel.h"

#include <QFile>
#include <QList>
#include <QString>

#include <optional>

namespace tesmor {

// The local file of an upload, opened for reading before anything goes to the server; a folder or
// an unreadable file fails with StorageError "Cannot read PATH: reason".
void openUploadSource(QFile &file, const QString &path);

// A local read that failed, worded like the failed open.
StorageError cannotRead(const QString &path, const QString &reason);

// Where an upload to `target` (a "/"-separated server path) is written until it is whole: a
// hidden name beside it, ".NAME.part-RANDOM", whose last segment stays within the 255 bytes that
// file systems allow, however long NAME is (NAME is shortened; the random part keeps it unique).
QString temporaryUploadPath(const QString &target);

// Among a listing of the folder of `target`, what an interrupted upload to it left: the largest
// file under one of its temporary names that is no larger than the source (`sourceSize`).
std::optional<RemoteItem> keptUpload(const QList<RemoteItem> &folder, const QString &target, qint64 sourceSize);

// Fails with "The file changed while it was being uploaded" unless the bytes sent equal the size
// the open `source` had at the start and has now, and the size the server reports (-1: unknown).
// A file that shrank or grew while it was read would otherwise arrive as neither version.
void requireWholeUpload(const QFile &source, qint64 sizeAtStart, qint64 sent, qint64 serverSize = -1);

} // namespace tesmor

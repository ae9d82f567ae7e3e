#pragma once

#include "storage/StorageClient.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace tesmor {

// One entry met on a walk of a folder tree.
struct TreeEntry {
    QString path;     // as the client (or the local file system) names it
    QString relative; // below the walked folder, "/"-separated: "sub/file.txt"
    bool isDir = false;
    qint64 size = 0;
    std::optional<QDateTime> modified;
    // Why the entry is left out of a transfer (a local symbolic link leading out of the folder);
    // empty for entries to transfer.
    QString skipped;
};

// How far a walk may go before it stops with an error instead of using unbounded time or memory.
struct WalkLimits {
    qsizetype maxEntries = 1'000'000;
    int maxDepth = 64;
};

using TakeEntry = std::function<void(const TreeEntry &entry)>;

// Walks the remote folder `root` (not itself included), giving each folder before what it holds,
// one listing at a time: nothing but the folders still to visit is kept. Blocking: call it on the
// client's worker. Throws StorageError beyond `limits`, and whatever list() or `take` throws.
void walkRemoteFolder(StorageClient &client, const QString &root, const TakeEntry &take, WalkLimits limits = {});

// The same over a local folder. Symbolic links are not followed out of it: a link whose target
// lies outside `root` (or nowhere) is given as skipped, and so is a link to a folder inside it,
// whose files the walk meets under the folder's own name. Touches the disk: never on the UI thread.
void walkLocalFolder(const QString &root, const TakeEntry &take, WalkLimits limits = {});

// Deletes the remote folder `root` and everything below it: each folder's files, then its
// folders, then itself. Blocking: call it on the client's worker.
void removeRemoteFolder(StorageClient &client, const QString &root, WalkLimits limits = {});

// Moves the remote folder `from` to `to` where a folder cannot be renamed (object stores): each
// file is copied by `copyFile(source, target)` and folders are made, then `from` is removed.
// Stops at the first failure, before anything of `from` is deleted.
void moveRemoteFolderByCopy(StorageClient &client, const QString &from, const QString &to,
                            const std::function<void(const QString &source, const QString &target)> &copyFile);

} // namespace tesmor

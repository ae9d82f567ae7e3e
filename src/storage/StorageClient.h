#pragma once

#include "storage/StorageModel.h"

#include <QList>
#include <QString>
#include <QThreadPool>

namespace tesmor {

// One connection to a storage site.
//
// Contract: every operation is a plain blocking call that either completes or throws
// (StorageError with the user-facing text, or a platform error whose what() describes it). The
// operations know nothing of the UI thread. Callers run them on the client's own worker, given by
// worker(), and resume on the UI thread (see async/RunOn.h). A client whose connection carries
// state (FTP, SFTP) returns a serial worker of its own, so overlapping operations queue instead of
// interleaving on the wire; object-store clients keep no connection state and may return a shared
// pool. The factory makes a new client per call; connect() is called once, right after. Drop the
// last reference to a client off its own worker: a serial worker's destructor waits for the
// operations queued on it.
class StorageClient {
public:
    virtual ~StorageClient() = default;

    virtual void connect() = 0;
    virtual void disconnect() noexcept = 0; // safe when not connected; errors are swallowed
    // Exactly one level, already in listing order (sortForListing or the client's own rule).
    virtual QList<RemoteItem> list(const QString &path) = 0;
    // The whole remote file replaces `localPath`; on failure nothing is left at `localPath`
    // that was not there before.
    virtual void download(const QString &remotePath, const QString &localPath) = 0;
    virtual void upload(const QString &localPath, const QString &remotePath) = 0;
    virtual void remove(const QString &path, bool isDir) = 0;
    virtual void mkdir(const QString &path) = 0;

    virtual QThreadPool *worker() = 0;
};

} // namespace tesmor

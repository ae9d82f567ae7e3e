#pragma once

#include "storage/clients/sftp/LibsshHandles.h"
#include "storage/clients/sftp/Watchdog.h"

#include <QIODevice>

#include <chrono>
#include <functional>

namespace tesmor::sftp {

// How a transfer keeps the link busy: `depth` requests of `chunkSize` bytes are in flight at once,
// so throughput is not bound by one round trip per chunk.
struct Pipeline {
    quint32 chunkSize;
    int depth;
    std::chrono::milliseconds answerTimeout; // no answer for this long fails the transfer
};

// Told the bytes moved so far (written to the sink, or acknowledged by the server); what it
// throws stops the transfer like a refusal.
using BytesMoved = std::function<void(qint64 done)>;

// Both transfers throw StorageError when the server refuses a request (its text) or the local
// device fails, and rethrow what `moved` throws; they then still collect every answer in flight,
// so the connection stays usable. They throw LinkFailure when that is impossible. Each answer
// counts as progress for `watchdog`.

// Reads `file` (opened for reading) from offset `start` to its end into `sink`, in order.
// `moved` counts from `start`.
void readWholeFile(sftp_file file, QIODevice &sink, const Pipeline &pipeline, Watchdog &watchdog,
                   const BytesMoved &moved, quint64 start = 0);

// Writes everything `source` yields to `file` (opened for writing), from offset `start`.
// `moved` counts from `start`.
void writeWholeFile(sftp_file file, QIODevice &source, const Pipeline &pipeline, Watchdog &watchdog,
                    const BytesMoved &moved, quint64 start = 0);

} // namespace tesmor::sftp

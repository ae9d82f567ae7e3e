#pragma once

#include "storage/StorageClient.h"

#include <QString>

#include <functional>

// A large file sent as numbered parts over several connections at once: what S3's multipart
// upload and Azure's blocks share. The service-specific steps (start, send one part, finish,
// give up) stay with each client.
namespace tesmor::PartedUpload {

struct Plan {
    qint64 partSize = 0;
    int partCount = 0;

    qint64 offsetOf(int index) const { return qint64(index) * partSize; }
    qint64 lengthOf(int index, qint64 fileSize) const { return std::min(partSize, fileSize - offsetOf(index)); }
};

// Parts of `minimumPartSize` bytes, made larger (in whole MiB) when the file would need more
// than `maxParts` of them.
Plan plan(qint64 fileSize, qint64 minimumPartSize, int maxParts);

// What a part's request calls as its bytes go out (HttpRequest::progress): counts them towards
// the whole and throws TransferCancelled once the transfer is cancelled or another part failed.
using PartProgress = std::function<void(qint64 done, qint64 total)>;

// Calls sendPart(index, progress) for every part of `plan`, at most `inFlight` at once, each on
// a thread of its own; the caller's thread reports the bytes moved through `control`. The first
// failure, or a cancel, stops the parts under way and hands out no more; once they have all
// returned, the failure (or TransferCancelled) is thrown.
void sendParts(const Plan &plan, qint64 fileSize, int inFlight, const TransferControl &control,
               const std::function<void(int index, const PartProgress &progress)> &sendPart);

// The SHA-256 of `length` bytes of the file at `offset`, as lower-case hex; throws StorageError
// when they cannot be read, TransferCancelled on a cancel (a large range takes seconds).
QByteArray sha256HexOfRange(const QString &path, qint64 offset, qint64 length, const TransferControl &control);

} // namespace tesmor::PartedUpload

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

// Calls sendPart(index) for every part of `plan`, at most `inFlight` at once, each on a thread of
// its own; the caller's thread reports progress through `control` as parts complete. The first
// failure, or a cancel, stops handing out parts: the parts still being sent are waited for, then
// the failure (or TransferCancelled) is thrown.
void sendParts(const Plan &plan, qint64 fileSize, int inFlight, const TransferControl &control,
               const std::function<void(int index)> &sendPart);

// The SHA-256 of `length` bytes of the file at `offset`, as lower-case hex; throws StorageError
// when they cannot be read.
QByteArray sha256HexOfRange(const QString &path, qint64 offset, qint64 length);

} // namespace tesmor::PartedUpload

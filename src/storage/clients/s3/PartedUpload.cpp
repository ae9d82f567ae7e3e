/*
 * Plans how a large file is cut into equal parts, then runs a caller-supplied send step for each
 * part on worker threads. The workers and the caller's thread share one mutex, which guards the
 * next part index, the byte count, the stop flag and the first failure. The caller's thread passes
 * the byte count on to `control` and rethrows the failure once every worker has finished. A
 * separate helper hashes a byte range of the file so that each part can be signed.
 */
#include "storage/clients/s3/PartedUpload.h"

#include "crypto/Digest.h"
#include "storage/UploadSource.h"

#include <QFile>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tesmor::PartedUpload {

Plan plan(qint64 fileSize, qint64 minimumPartSize, int maxParts)
{
    constexpr qint64 mebibyte = 1024 * 1024;
    qint64 partSize = minimumPartSize;
    // Example: a 100 GiB file at 8 MiB parts needs 12,800 parts, more than 10,000. `needed` is
    // 10,737,419 bytes, which rounds up to 11 MiB, giving 9,310 parts.
    if ((fileSize + partSize - 1) / partSize > maxParts) {
        const qint64 needed = (fileSize + maxParts - 1) / maxParts;
        partSize = (needed + mebibyte - 1) / mebibyte * mebibyte;
    }
    // A zero-byte file still gets one part, of length 0.
    return {partSize, int(std::max<qint64>(1, (fileSize + partSize - 1) / partSize))};
}

void sendParts(const Plan &plan, qint64 fileSize, int inFlight, const TransferControl &control,
               const std::function<void(int index, const PartProgress &progress)> &sendPart)
{
    std::mutex mutex;
    std::condition_variable changed;
    int next = 0;
    // `running` starts at the full thread count before any thread exists, so the reporting loop
    // below cannot see 0 and return before the workers begin.
    const int threadCount = std::min(inFlight, plan.partCount);
    int running = threadCount; // guarded by mutex: parts that finish early count down while threads start
    qint64 moved = 0; // bytes of finished parts and of those under way
    bool stopping = false;
    std::exception_ptr failure;
    // Only the first error is kept; later ones are dropped. Every caller holds the mutex. Setting
    // `stopping` makes each worker stop taking parts.
    const auto stop = [&](std::exception_ptr error) {
        if (!failure)
            failure = std::move(error);
        stopping = true;
        changed.notify_all();
    };

    const auto work = [&] {
        std::unique_lock lock(mutex);
        while (!stopping && next < plan.partCount) {
            if (control.isCancelled()) {
                stop(std::make_exception_ptr(TransferCancelled()));
                break;
            }
            const int index = next++;
            qint64 partMoved = 0;
            // `partMoved` is what this part has already added to `moved`, so each call adds only
            // the increase. Throwing here aborts this part's send, so the other parts stop soon
            // after a failure or cancel.
            const PartProgress progress = [&](qint64 done, qint64) {
                std::lock_guard guard(mutex);
                moved += done - partMoved;
                partMoved = done;
                changed.notify_all();
                if (stopping || control.isCancelled())
                    throw TransferCancelled();
            };
            // The lock is released while the part is sent, so other workers can take parts and
            // this part's progress callback can lock the mutex.
            lock.unlock();
            std::exception_ptr error;
            try {
                sendPart(index, progress);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            if (error)
                stop(error);
            else
                moved += plan.lengthOf(index, fileSize) - partMoved;
            changed.notify_all();
        }
        // A worker counts itself out under the lock and wakes the reporting loop, which ends when
        // this reaches 0.
        --running;
        changed.notify_all();
    };

    std::vector<std::thread> threads;
    threads.reserve(size_t(threadCount));
    for (int i = 0; i < threadCount; ++i)
        threads.emplace_back(work);

    std::unique_lock lock(mutex);
    qint64 reported = -1;
    // Reports only when the count changed, calling `control` outside the lock. Several worker
    // updates made during one call are merged into the next report. A throw from `progress` (a
    // cancel, say) stops every part, and no report follows once stopping.
    while (running > 0) {
        if (moved != reported && !stopping) {
            reported = moved;
            lock.unlock();
            try {
                control.progress(reported, fileSize);
                lock.lock();
            } catch (...) {
                lock.lock();
                stop(std::current_exception());
            }
            continue;
        }
        changed.wait(lock);
    }
    lock.unlock();
    // Each worker has already left its loop, so these joins do not wait on any send.
    for (std::thread &thread : threads)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
    // The final report always reads the whole size, even when the last partial reports were merged
    // or skipped.
    control.progress(fileSize, fileSize);
}

QByteArray sha256HexOfRange(const QString &path, qint64 offset, qint64 length, const TransferControl &control)
{
    QFile file;
    openUploadSource(file, path);
    if (!file.seek(offset))
        throw cannotRead(path, file.errorString());
    Digest::Sha256Stream hash;
    // The range is read in 1 MiB pieces, with a cancel check before each, so a large range can be
    // stopped between pieces.
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (qint64 left = length; left > 0;) {
        control.checkCancelled();
        const qint64 got = file.read(buffer.data(), std::min<qint64>(left, buffer.size()));
        if (got < 0)
            throw cannotRead(path, file.errorString());
        // A read of 0 before `length` bytes arrived means the file ended early. Without this check
        // the loop would never end.
        if (got == 0)
            throw cannotRead(path, QStringLiteral("the file became shorter"));
        hash.add(buffer.constData(), got);
        left -= got;
    }
    return hash.finish().toHex();
}

} // namespace tesmor::PartedUpload

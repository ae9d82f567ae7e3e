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
    if ((fileSize + partSize - 1) / partSize > maxParts) {
        const qint64 needed = (fileSize + maxParts - 1) / maxParts;
        partSize = (needed + mebibyte - 1) / mebibyte * mebibyte;
    }
    return {partSize, int(std::max<qint64>(1, (fileSize + partSize - 1) / partSize))};
}

void sendParts(const Plan &plan, qint64 fileSize, int inFlight, const TransferControl &control,
               const std::function<void(int index)> &sendPart)
{
    std::mutex mutex;
    std::condition_variable changed;
    int next = 0;
    int running = 0;
    qint64 sent = 0;
    bool stopping = false;
    std::exception_ptr failure;

    const auto work = [&] {
        std::unique_lock lock(mutex);
        while (!stopping && next < plan.partCount) {
            if (control.isCancelled()) {
                failure = failure ? failure : std::make_exception_ptr(TransferCancelled());
                stopping = true;
                break;
            }
            const int index = next++;
            lock.unlock();
            std::exception_ptr error;
            try {
                sendPart(index);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            if (error && !failure) {
                failure = error;
                stopping = true;
            } else if (!error) {
                sent += plan.lengthOf(index, fileSize);
            }
            changed.notify_all();
        }
        --running;
        changed.notify_all();
    };

    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex);
        running = std::min(inFlight, plan.partCount);
    }
    for (int i = 0; i < std::min(inFlight, plan.partCount); ++i)
        threads.emplace_back(work);

    std::unique_lock lock(mutex);
    qint64 reported = -1;
    while (running > 0) {
        if (sent != reported && !stopping) {
            reported = sent;
            lock.unlock();
            try {
                control.progress(reported, fileSize);
            } catch (...) {
                lock.lock();
                if (!failure)
                    failure = std::current_exception();
                stopping = true;
                continue;
            }
            lock.lock();
            continue;
        }
        changed.wait(lock);
    }
    lock.unlock();
    for (std::thread &thread : threads)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
    control.progress(fileSize, fileSize);
}

QByteArray sha256HexOfRange(const QString &path, qint64 offset, qint64 length)
{
    QFile file;
    openUploadSource(file, path);
    if (!file.seek(offset))
        throw cannotRead(path, file.errorString());
    Digest::Sha256Stream hash;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (qint64 left = length; left > 0;) {
        const qint64 got = file.read(buffer.data(), std::min<qint64>(left, buffer.size()));
        if (got < 0)
            throw cannotRead(path, file.errorString());
        if (got == 0)
            throw cannotRead(path, QStringLiteral("the file became shorter"));
        hash.add(buffer.constData(), got);
        left -= got;
    }
    return hash.finish().toHex();
}

} // namespace tesmor::PartedUpload

/*
 * Takes an exclusive flock on commands.lock inside the data root. The constructor makes the
 * folder, opens the file owner-only and tries a non-blocking lock first; only when another process
 * holds it does waitForLock block, with a watcher thread that calls onLongWait if the wait
 * outlasts `patience`. The descriptor is the lock's only state, and closing it releases the lock.
 */
#include "app/cli/DataRootLock.h"

#include "platform/OwnerOnlyFiles.h"

#include <QFile>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tesmor {

namespace {

std::runtime_error cannotLock(const QString &path, int error)
{
    return std::runtime_error(
        QStringLiteral("cannot lock %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))).toStdString());
}

// Blocks in flock until the lock is ours; a watcher thread speaks up if that takes long.
void waitForLock(int fd, const QString &path, std::chrono::milliseconds patience, const std::function<void()> &onLongWait)
{
    std::mutex mutex;
    std::condition_variable settled;
    bool done = false;
    // The predicate guards against spurious wakeups; onLongWait runs only if the timeout passes
    // with done still false.
    std::thread watcher([&] {
        std::unique_lock lock(mutex);
        if (!settled.wait_for(lock, patience, [&] { return done; }))
            onLongWait();
    });
    int result;
    do {
        result = ::flock(fd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    // Saved before the mutex, notify and join calls below, which may change errno.
    const int error = errno;
    {
        const std::lock_guard lock(mutex);
        done = true;
    }
    settled.notify_one();
    // Joined before returning so the thread never outlives the mutex, condition variable and flag
    // it captures by reference.
    watcher.join();
    if (result != 0)
        throw cannotLock(path, error);
}

} // namespace

QString DataRootLock::lockFilePath(const QString &dataRoot)
{
    return dataRoot + QStringLiteral("/commands.lock");
}

DataRootLock::DataRootLock(const QString &dataRoot, std::chrono::milliseconds patience,
                           const std::function<void()> &onLongWait)
{
    const QString path = lockFilePath(dataRoot);
    if (!OwnerOnlyFiles::makeFolder(dataRoot))
        throw std::runtime_error(QStringLiteral("cannot make the folder %1").arg(dataRoot).toStdString());
    // O_NOFOLLOW refuses a symbolic link at the lock path; mode 0600 applies only when the file is
    // created.
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0)
        throw cannotLock(path, errno);
    if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
        return;
    const int error = errno;
    // EWOULDBLOCK means another holder has it; any other error is final and closes the descriptor.
    if (error != EWOULDBLOCK) {
        ::close(m_fd);
        throw cannotLock(path, error);
    }
    try {
        waitForLock(m_fd, path, patience, onLongWait);
    } catch (...) {
        ::close(m_fd);
        throw;
    }
}

DataRootLock::~DataRootLock()
{
    ::close(m_fd); // ends the lock
}

} // namespace tesmor

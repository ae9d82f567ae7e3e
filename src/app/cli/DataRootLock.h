#pragma once

#include <QString>

#include <chrono>
#include <functional>

namespace tesmor {

// Keeps the commands of several `tesmor` processes that read and then write the data root (the
// vault, sites.enc) from overlapping: each holds an exclusive lock on a file in the data root from
// before its first read to after its last write, so no command overwrites what another just wrote.
// The lock belongs to the open file: it ends with this object or with the process, however it ends.
class DataRootLock {
public:
    // Waits until the lock is this process's; when that takes longer than `patience`, `onLongWait`
    // runs once (on another thread) so the user learns why nothing happens. Throws
    // std::runtime_error with the reason when the lock file cannot be made or locked.
    DataRootLock(const QString &dataRoot, std::chrono::milliseconds patience, const std::function<void()> &onLongWait);
    ~DataRootLock();
    DataRootLock(const DataRootLock &) = delete;
    DataRootLock &operator=(const DataRootLock &) = delete;

    static QString lockFilePath(const QString &dataRoot);

private:
    int m_fd = -1;
};

} // namespace tesmor

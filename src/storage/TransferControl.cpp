#include "storage/StorageClient.h"

#include <cerrno>
#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

namespace tesmor {

TransferControl::TransferControl() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TransferControl::TransferControl(ProgressHandler onProgress) : TransferControl()
{
    m_onProgress = std::move(onProgress);
}

TransferControl::~TransferControl()
{
    if (m_wake >= 0)
        ::close(m_wake);
}

void TransferControl::cancel() noexcept
{
    m_cancelled.store(true, std::memory_order_relaxed);
    if (m_wake >= 0) {
        // Only async-signal-safe calls here, and errno left as the interrupted code had it.
        const int savedErrno = errno;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one); // a full counter is readable already
        errno = savedErrno;
    }
}

} // namespace tesmor

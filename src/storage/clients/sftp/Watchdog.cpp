/*
 * Runs one background thread that, while armed, shuts the watched socket with shutdown() once its
 * deadline passes, so a libssh call blocked on another thread returns. arm(), progress() and
 * disarm() change the shared state under m_mutex, and arm() writes the eventfd so the sleeping
 * thread works out its poll time-out again. The constructor starts the thread only once the
 * eventfd exists; the destructor sets m_stopping and wakes the thread before joining it.
 */
#include "storage/clients/sftp/Watchdog.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tesmor::sftp {

Watchdog::Watchdog() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (m_wake < 0)
        throw std::runtime_error(std::string("Cannot make an event descriptor: ") + std::strerror(errno));
    m_thread = std::thread([this] { run(); });
}

Watchdog::~Watchdog()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    // Without this write, a thread asleep in poll() with no time-out (nothing armed) would never
    // see m_stopping, and join() would block.
    wake();
    m_thread.join();
    ::close(m_wake);
}

void Watchdog::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
}

void Watchdog::arm(socket_t fd, std::chrono::milliseconds timeout, int cancelDescriptor)
{
    {
        const std::lock_guard lock(m_mutex);
        m_fd = fd;
        m_cancel = cancelDescriptor;
        m_cancelled = false;
        m_timeout = timeout;
        m_deadline = std::chrono::steady_clock::now() + timeout;
        m_armed = true;
        m_fired = false;
    }
    wake();
}

void Watchdog::progress()
{
    const std::lock_guard lock(m_mutex);
    if (!m_cancelled) // the thread sees a later deadline when it wakes for the earlier one
        m_deadline = std::chrono::steady_clock::now() + m_timeout;
}

bool Watchdog::disarm()
{
    const std::lock_guard lock(m_mutex);
    m_armed = false;
    m_cancel = -1;
    return m_fired;
}

void Watchdog::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        const auto now = std::chrono::steady_clock::now();
        if (m_armed && now >= m_deadline) {
            // The fd stays open until disarm(): the client disarms before it closes the session.
            if (m_fd != SSH_INVALID_SOCKET)
                ::shutdown(m_fd, SHUT_RDWR);
            m_fired = true;
            m_armed = false;
            continue;
        }
        int timeout = -1;
        if (m_armed)
            timeout = int(std::min<qint64>(std::chrono::ceil<std::chrono::milliseconds>(m_deadline - now).count(), 60'000));
        pollfd entries[2] = {{m_wake, POLLIN, 0}, {m_armed ? m_cancel : -1, POLLIN, 0}};
        lock.unlock();
        const int ready = ::poll(entries, 2, timeout);
        lock.lock();
        if (ready > 0 && (entries[0].revents & POLLIN)) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(m_wake, &count, sizeof count);
        }
        // The fd check drops a result for a descriptor that arm() replaced while the lock was
        // released.
        if (ready > 0 && entries[1].revents != 0 && m_armed && m_cancel == entries[1].fd) {
            m_cancel = -1; // it stays readable: watched no more
            m_cancelled = true;
            // Keeps an earlier deadline: 200 ms left stays 200 ms, while 10 s left becomes
            // cancelGrace.
            m_deadline = std::min(m_deadline, std::chrono::steady_clock::now() + cancelGrace);
        }
    }
}

QString noAnswerFor(std::chrono::milliseconds timeout)
{
    return QStringLiteral("The server did not answer for %1 s").arg(double(timeout.count()) / 1000.0);
}

} // namespace tesmor::sftp

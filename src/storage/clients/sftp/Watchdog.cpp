#include "storage/clients/sftp/Watchdog.h"

#include <sys/socket.h>

namespace tesmor::sftp {

Watchdog::Watchdog() : m_thread([this] { run(); }) {}

Watchdog::~Watchdog()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_one();
    m_thread.join();
}

void Watchdog::arm(socket_t fd, std::chrono::milliseconds timeout)
{
    {
        const std::lock_guard lock(m_mutex);
        m_fd = fd;
        m_timeout = timeout;
        m_deadline = std::chrono::steady_clock::now() + timeout;
        m_armed = true;
        m_fired = false;
    }
    m_changed.notify_one();
}

void Watchdog::progress()
{
    const std::lock_guard lock(m_mutex);
    m_deadline = std::chrono::steady_clock::now() + m_timeout;
}

bool Watchdog::disarm()
{
    const std::lock_guard lock(m_mutex);
    m_armed = false;
    return m_fired;
}

void Watchdog::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (!m_armed) {
            m_changed.wait(lock);
        } else if (std::chrono::steady_clock::now() < m_deadline) {
            m_changed.wait_until(lock, m_deadline);
        } else {
            // The fd stays open until disarm(): the client disarms before it closes the session.
            if (m_fd != SSH_INVALID_SOCKET)
                ::shutdown(m_fd, SHUT_RDWR);
            m_fired = true;
            m_armed = false;
        }
    }
}

QString noAnswerFor(std::chrono::milliseconds timeout)
{
    return QStringLiteral("The server did not answer for %1 s").arg(double(timeout.count()) / 1000.0);
}

} // namespace tesmor::sftp

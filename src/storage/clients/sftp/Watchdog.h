#pragma once

#include <libssh/libssh.h>

#include <QString>

#include <chrono>
#include <mutex>
#include <thread>

namespace tesmor::sftp {

// Ends a blocking libssh call that waits too long for the server, or that a cancel should end.
// libssh 0.10's SFTP calls read again after SSH_OPTIONS_TIMEOUT runs out, for ever; shutting the
// socket is what makes them return. One thread per client, asleep in poll() while nothing is armed.
class Watchdog {
public:
    // How long a cancelled operation may still take to stop in step with the server (collecting
    // the answers in flight) before its socket is shut.
    static constexpr std::chrono::milliseconds cancelGrace{500};

    Watchdog();
    ~Watchdog();
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

    // Until disarm(), shuts `fd` once `timeout` passes without progress(), or `cancelGrace` after
    // `cancelDescriptor` (see TransferControl; -1 for none) turned readable.
    void arm(socket_t fd, std::chrono::milliseconds timeout, int cancelDescriptor = -1);
    void progress(); // an answer arrived: the time-out starts again
    bool disarm();   // true when it fired since arm()

private:
    void run();
    void wake();

    std::mutex m_mutex;
    int m_wake = -1; // an eventfd that tells the thread its state changed
    socket_t m_fd = SSH_INVALID_SOCKET;
    int m_cancel = -1; // until the cancel is seen; then -1, its deadline set
    std::chrono::milliseconds m_timeout{0};
    std::chrono::steady_clock::time_point m_deadline;
    bool m_cancelled = false; // progress() no longer moves the deadline
    bool m_armed = false;
    bool m_fired = false;
    bool m_stopping = false;
    std::thread m_thread; // last: starts once the state above exists
};

// The text of a time-out.
QString noAnswerFor(std::chrono::milliseconds timeout);

} // namespace tesmor::sftp

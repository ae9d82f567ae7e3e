#pragma once

#include <libssh/libssh.h>

#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tesmor::sftp {

// Ends a blocking libssh call that waits too long for the server. libssh 0.10's SFTP calls read
// again after SSH_OPTIONS_TIMEOUT runs out, for ever; shutting the socket is what makes them
// return. One thread per client, asleep while nothing is armed.
class Watchdog {
public:
    Watchdog();
    ~Watchdog();
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

    // Until disarm(), shuts `fd` once `timeout` passes without progress().
    void arm(socket_t fd, std::chrono::milliseconds timeout);
    void progress(); // an answer arrived: the time-out starts again
    bool disarm();   // true when it fired since arm()

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    socket_t m_fd = SSH_INVALID_SOCKET;
    std::chrono::milliseconds m_timeout{0};
    std::chrono::steady_clock::time_point m_deadline;
    bool m_armed = false;
    bool m_fired = false;
    bool m_stopping = false;
    std::thread m_thread; // last: starts once the state above exists
};

// The text of a time-out.
QString noAnswerFor(std::chrono::milliseconds timeout);

} // namespace tesmor::sftp

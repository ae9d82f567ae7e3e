#pragma once

#include <atomic>
#include <thread>

// A TCP relay on 127.0.0.1 in front of a real server that can stop relaying on demand, so a test
// can make a live server fall silent without touching its process. Connections accepted while
// stalled stay open and silent.
class StallingProxy {
public:
    explicit StallingProxy(int targetPort);
    ~StallingProxy();
    StallingProxy(const StallingProxy &) = delete;
    StallingProxy &operator=(const StallingProxy &) = delete;

    int port() const { return m_port; }
    int connections() const { return m_connections; } // accepted so far
    void stall() { m_stalled = true; }
    void resume();

private:
    void run();

    int m_targetPort;
    int m_listener = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stalled{false};
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

#include "StallingProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace {

// The port is given in host order; 0 lets the kernel choose a free one.
sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

StallingProxy::StallingProxy(int targetPort) : m_targetPort(targetPort)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    // getsockname reads back the port the kernel bound, since bind was given 0.
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(m_listener, 8) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0
        || ::pipe(m_wake) != 0)
        throw std::runtime_error("cannot start the proxy");
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
}

StallingProxy::~StallingProxy()
{
    // m_stopping is set before the wake-up so the loop sees it when poll returns. join comes
    // before the descriptors close, so the thread never uses a closed one.
    m_stopping = true;
    resume();
    m_thread.join();
    ::close(m_listener);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void StallingProxy::resume()
{
    m_stalled = false;
    const char byte = 0;
    (void)!::write(m_wake[1], &byte, 1);
}

void StallingProxy::run()
{
    struct Pair {
        int client;
        int server;
        bool closed = false;
    };
    std::vector<Pair> pairs;
    while (!m_stopping) {
        // Index 0 is the wake pipe and 1 the listener; then come the client and server of each
        // pair in turn, so entry i belongs to pairs[(i - 2) / 2].
        std::vector<pollfd> watched{{m_wake[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
        if (!m_stalled) {
            for (const Pair &pair : pairs) {
                watched.push_back({pair.client, POLLIN, 0});
                watched.push_back({pair.server, POLLIN, 0});
            }
        }
        if (::poll(watched.data(), watched.size(), -1) < 0)
            break;
        if (watched[0].revents) {
            char drained[16];
            (void)!::read(m_wake[0], drained, sizeof drained);
        }
        // Connections are accepted even while stalled; they join the pairs but get no relaying
        // until resumed.
        if (watched[1].revents & POLLIN) {
            const int client = ::accept(m_listener, nullptr, nullptr);
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            const sockaddr_in target = loopback(m_targetPort);
            if (client >= 0 && server >= 0
                && ::connect(server, reinterpret_cast<const sockaddr *>(&target), sizeof target) == 0) {
                // New pairs go at the end, so the indexes of this round's poll entries still match
                // their pairs.
                pairs.push_back({client, server, false});
                ++m_connections;
            } else {
                ::close(client);
                ::close(server);
            }
        }
        for (size_t i = 2; i < watched.size(); ++i) {
            // m_stalled is read again because stall() may be called from another thread while poll
            // waits.
            if (!watched[i].revents || m_stalled)
                continue;
            Pair &pair = pairs[(i - 2) / 2];
            const int from = watched[i].fd;
            const int to = from == pair.client ? pair.server : pair.client;
            char buffer[64 * 1024];
            const ssize_t got = ::read(from, buffer, sizeof buffer);
            // A read of 0 (end of stream), an error or a short send ends the pair. MSG_NOSIGNAL
            // turns a send to a closed peer into an error instead of SIGPIPE.
            if (got <= 0 || ::send(to, buffer, size_t(got), MSG_NOSIGNAL) != got)
                pair.closed = true;
        }
        // Closed pairs are removed only after the loop, so the index mapping holds while it runs.
        std::erase_if(pairs, [](const Pair &pair) {
            if (pair.closed) {
                ::close(pair.client);
                ::close(pair.server);
            }
            return pair.closed;
        });
    }
    // Pairs still open when stopping are closed here, since the thread owns them.
    for (const Pair &pair : pairs) {
        ::close(pair.client);
        ::close(pair.server);
    }
}

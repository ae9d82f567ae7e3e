#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <stdexcept>

#include <sys/socket.h>

namespace tesmor {

class TlsClient;
struct TlsPeer;
struct TlsState;

// A failure of the network itself (refused, reset, unreachable, no answer in time);
// what() describes it for the user.
class NetworkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Nothing arrived, or nothing could be sent, within the allowed time.
class NetworkTimeout : public NetworkError {
public:
    using NetworkError::NetworkError;
};

// A wait given up because the descriptor set with TcpConnection::setInterrupt became readable.
class NetworkInterrupted : public NetworkError {
public:
    using NetworkError::NetworkError;
};

// One blocking TCP connection, in the clear or, after startTls, through TLS. Every wait is
// bounded: connecting by the connect time-out, each read or write by the idle time-out, so a silent peer can never hang the caller.
// Used from one thread at a time (a storage client's serial worker).
class TcpConnection {
public:
    using Duration = std::chrono::milliseconds;
    using Clock = std::chrono::steady_clock;

    // Resolves `host` and tries its addresses in turn. Throws NetworkError (NetworkTimeout when
    // no address answered within `connectTimeout`). `interrupt` is as for setInterrupt, from the
    // first wait on.
    static TcpConnection open(const QString &host, quint16 port, Duration connectTimeout, Duration idleTimeout,
                              int interrupt = -1);

    TcpConnection(TcpConnection &&other) noexcept;
    TcpConnection &operator=(TcpConnection &&other) noexcept;
    TcpConnection(const TcpConnection &) = delete;
    TcpConnection &operator=(const TcpConnection &) = delete;
    ~TcpConnection();

    // A second connection to the same address as this one's peer, on another port. Connecting
    // there, rather than to an address the peer names, keeps a server from steering us elsewhere.
    TcpConnection openToPeer(quint16 port) const;

    // Reads at most `capacity` bytes; 0 means the peer ended the stream. Throws NetworkTimeout
    // when nothing arrives within the idle time-out, NetworkError on failure.
    qsizetype read(char *buffer, qsizetype capacity);
    // The same, but waits no later than `deadline` either: NetworkTimeout once it has passed.
    qsizetype read(char *buffer, qsizetype capacity, Clock::time_point deadline);
    void writeAll(const char *data, qsizetype size);
    void writeAll(const QByteArray &data) { writeAll(data.constData(), data.size()); }

    // Runs a TLS handshake as the client, expecting `host` in the certificate; from then on reads
    // and writes go through TLS. `resume` names a connection whose TLS session this one continues
    // (an FTP data connection continues its control connection's). Returns what the server
    // showed: whether to trust it is the caller's decision, to be made before anything is sent.
    // Throws NetworkError when the handshake fails.
    TlsPeer startTls(const TlsClient &client, const QString &host, const TcpConnection *resume = nullptr);
    bool isEncrypted() const { return m_tls != nullptr; }
    // Ends TLS in both directions: sends close_notify and reads until the server's, so that what it
    // sent (session tickets) is taken in. A server that has not answered by `deadline` is left at
    // that: what was sent is whole either way.
    void finishTls(Clock::time_point deadline);

    // Every later wait (and that of connections opened with openToPeer) also ends, with
    // NetworkInterrupted, as soon as `fd` is readable: a cancel need not wait for a silent peer.
    // -1 turns this off.
    void setInterrupt(int fd) { m_interrupt = fd; }

    bool isOpen() const { return m_fd >= 0; }
    QString peerDescription() const; // "address:port", for messages
    void close() noexcept;

private:
    TcpConnection(int fd, const sockaddr_storage &peer, socklen_t peerLength, Duration connectTimeout,
                  Duration idleTimeout);
    static TcpConnection connectTo(const sockaddr *address, socklen_t length, Duration connectTimeout,
                                   Duration idleTimeout, int interrupt = -1);
    void waitFor(short events, const char *what, Clock::time_point deadline = Clock::time_point::max());
    // Waits for what the last TLS call asked for; throws NetworkError for any other outcome.
    void waitForTls(int result, const char *failed, Clock::time_point deadline = Clock::time_point::max());

    int m_fd = -1;
    sockaddr_storage m_peer{};
    socklen_t m_peerLength = 0;
    Duration m_connectTimeout{};
    Duration m_idleTimeout{};
    int m_interrupt = -1;
    std::unique_ptr<TlsState> m_tls;
};

} // namespace tesmor

#include "net/TcpConnection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

namespace tesmor {

namespace {

using Clock = TcpConnection::Clock;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString describe(const sockaddr *address, socklen_t length)
{
    char host[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    if (getnameinfo(address, length, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return QStringLiteral("?");
    const QString hostText = QString::fromLatin1(host);
    return (hostText.contains(QLatin1Char(':')) ? QLatin1Char('[') + hostText + QLatin1Char(']') : hostText)
        + QLatin1Char(':') + QString::fromLatin1(service);
}

// Waits for `events` on `fd`: 1 when they came, 0 when the time ran out, -1 with errno on failure.
// Throws NetworkInterrupted as soon as `interrupt` (when not -1) is readable.
int pollFor(int fd, short events, TcpConnection::Duration timeout, int interrupt)
{
    pollfd entries[2] = {{fd, events, 0}, {interrupt, POLLIN, 0}};
    const int milliseconds = int(std::min<qint64>(timeout.count(), std::numeric_limits<int>::max()));
    int ready;
    do {
        ready = ::poll(entries, interrupt >= 0 ? 2 : 1, milliseconds);
    } while (ready < 0 && errno == EINTR);
    if (ready > 0 && entries[1].revents != 0)
        throw NetworkInterrupted("The transfer was interrupted");
    return ready;
}

QString seconds(TcpConnection::Duration timeout)
{
    return QString::number(double(timeout.count()) / 1000.0);
}

} // namespace

TcpConnection TcpConnection::open(const QString &host, quint16 port, Duration connectTimeout, Duration idleTimeout)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const QByteArray hostBytes = host.toUtf8();
    const QByteArray portText = QByteArray::number(port);
    const int status = getaddrinfo(hostBytes.constData(), portText.constData(), &hints, &found);
    if (status != 0 || !found) {
        throw NetworkError(QStringLiteral("Cannot find host \"%1\": %2")
                               .arg(host, QString::fromLocal8Bit(gai_strerror(status)))
                               .toStdString());
    }
    // The time-out covers the whole attempt, across every address the name resolves to.
    const auto deadline = Clock::now() + connectTimeout;
    std::optional<NetworkError> lastError;
    for (addrinfo *entry = found; entry; entry = entry->ai_next) {
        const auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now());
        if (left <= Duration::zero())
            break;
        try {
            TcpConnection connection = connectTo(entry->ai_addr, entry->ai_addrlen, left, idleTimeout);
            freeaddrinfo(found);
            return connection;
        } catch (const NetworkError &error) {
            lastError = error;
        }
    }
    freeaddrinfo(found);
    if (lastError && !dynamic_cast<const NetworkTimeout *>(&*lastError))
        throw *lastError;
    throw NetworkTimeout(QStringLiteral("Connecting to %1 port %2 timed out after %3 s")
                             .arg(host)
                             .arg(port)
                             .arg(seconds(connectTimeout))
                             .toStdString());
}

TcpConnection TcpConnection::connectTo(const sockaddr *address, socklen_t length, Duration connectTimeout,
                                       Duration idleTimeout, int interrupt)
{
    const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw NetworkError(QStringLiteral("Cannot open a socket: %1").arg(systemError(errno)).toStdString());
    sockaddr_storage peer{};
    std::memcpy(&peer, address, std::min<size_t>(length, sizeof peer));
    // Owning the descriptor at once closes it on every failure below.
    TcpConnection connection(fd, peer, length, connectTimeout, idleTimeout);
    connection.m_interrupt = interrupt;
    const int noDelay = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);

    if (::connect(fd, address, length) == 0)
        return connection;
    if (errno != EINPROGRESS) {
        throw NetworkError(
            QStringLiteral("Cannot connect to %1: %2").arg(describe(address, length), systemError(errno)).toStdString());
    }
    const int ready = pollFor(fd, POLLOUT, connectTimeout, interrupt);
    if (ready == 0) {
        throw NetworkTimeout(QStringLiteral("Connecting to %1 timed out after %2 s")
                                 .arg(describe(address, length), seconds(connectTimeout))
                                 .toStdString());
    }
    int error = 0;
    socklen_t errorLength = sizeof error;
    if (ready < 0)
        error = errno;
    else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0)
        error = errno;
    if (error != 0) {
        throw NetworkError(
            QStringLiteral("Cannot connect to %1: %2").arg(describe(address, length), systemError(error)).toStdString());
    }
    return connection;
}

TcpConnection::TcpConnection(int fd, const sockaddr_storage &peer, socklen_t peerLength, Duration connectTimeout,
                             Duration idleTimeout)
    : m_fd(fd)
    , m_peer(peer)
    , m_peerLength(peerLength)
    , m_connectTimeout(connectTimeout)
    , m_idleTimeout(idleTimeout)
{
}

TcpConnection::TcpConnection(TcpConnection &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_peer(other.m_peer)
    , m_peerLength(other.m_peerLength)
    , m_connectTimeout(other.m_connectTimeout)
    , m_idleTimeout(other.m_idleTimeout)
    , m_interrupt(other.m_interrupt)
{
}

TcpConnection &TcpConnection::operator=(TcpConnection &&other) noexcept
{
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_peer = other.m_peer;
        m_peerLength = other.m_peerLength;
        m_connectTimeout = other.m_connectTimeout;
        m_idleTimeout = other.m_idleTimeout;
        m_interrupt = other.m_interrupt;
    }
    return *this;
}

TcpConnection::~TcpConnection()
{
    close();
}

void TcpConnection::close() noexcept
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

QString TcpConnection::peerDescription() const
{
    return describe(reinterpret_cast<const sockaddr *>(&m_peer), m_peerLength);
}

TcpConnection TcpConnection::openToPeer(quint16 port) const
{
    sockaddr_storage target = m_peer;
    if (target.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6 *>(&target)->sin6_port = htons(port);
    else
        reinterpret_cast<sockaddr_in *>(&target)->sin_port = htons(port);
    return connectTo(reinterpret_cast<const sockaddr *>(&target), m_peerLength, m_connectTimeout, m_idleTimeout,
                     m_interrupt);
}

void TcpConnection::waitFor(short events, const char *what, Clock::time_point deadline)
{
    Duration timeout = m_idleTimeout;
    const bool deadlineFirst = deadline != Clock::time_point::max() && deadline - Clock::now() < m_idleTimeout;
    if (deadlineFirst)
        timeout = std::max(Duration::zero(), std::chrono::ceil<Duration>(deadline - Clock::now()));
    const int ready = pollFor(m_fd, events, timeout, m_interrupt);
    if (ready == 0 && deadlineFirst)
        throw NetworkTimeout(QStringLiteral("%1 did not finish in time").arg(peerDescription()).toStdString());
    if (ready == 0) {
        throw NetworkTimeout(QStringLiteral("%1 did not %2 for %3 s")
                                 .arg(peerDescription(), QLatin1String(what), seconds(m_idleTimeout))
                                 .toStdString());
    }
    if (ready < 0)
        throw NetworkError(QStringLiteral("Waiting for %1 failed: %2").arg(peerDescription(), systemError(errno)).toStdString());
}

qsizetype TcpConnection::read(char *buffer, qsizetype capacity)
{
    return read(buffer, capacity, Clock::time_point::max());
}

qsizetype TcpConnection::read(char *buffer, qsizetype capacity, Clock::time_point deadline)
{
    if (m_fd < 0)
        throw NetworkError("The connection is closed");
    for (;;) {
        const ssize_t received = ::recv(m_fd, buffer, size_t(capacity), 0);
        if (received >= 0)
            return received;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            waitFor(POLLIN, "send anything", deadline);
        else if (errno != EINTR)
            throw NetworkError(
                QStringLiteral("Reading from %1 failed: %2").arg(peerDescription(), systemError(errno)).toStdString());
    }
}

void TcpConnection::writeAll(const char *data, qsizetype size)
{
    if (m_fd < 0)
        throw NetworkError("The connection is closed");
    while (size > 0) {
        // MSG_NOSIGNAL: a peer that went away is an error here, not a SIGPIPE for the process.
        const ssize_t sent = ::send(m_fd, data, size_t(size), MSG_NOSIGNAL);
        if (sent >= 0) {
            data += sent;
            size -= sent;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            waitFor(POLLOUT, "accept data");
        } else if (errno != EINTR) {
            throw NetworkError(
                QStringLiteral("Sending to %1 failed: %2").arg(peerDescription(), systemError(errno)).toStdString());
        }
    }
}

} // namespace tesmor

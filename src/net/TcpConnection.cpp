/*
 * Gives blocking TCP connections built on non-blocking sockets. open resolves a name and hands
 * each address to connectTo under one shared deadline, and connectTo waits for the connect with
 * poll. read and writeAll loop on EAGAIN and wait through waitFor, bounded by the idle time-out,
 * an optional deadline and the interrupt descriptor. Once startTls has set m_tls, the same calls
 * go through its SSL object, and waitForTls turns the SSL object's WANT_READ or WANT_WRITE into
 * such waits. close sends close_notify without waiting, while finishTls also reads until the
 * server's own.
 */
#include "net/TcpConnection.h"

#include "net/TlsClient.h"
#include "net/TlsState.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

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

// Turns an errno value into the C library's message, decoded as local 8-bit text, for the
// NetworkError messages.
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
    // The second entry is polled only when interrupt is 0 or more. Its revents starts at 0, so the
    // check below cannot fire when it was left out.
    pollfd entries[2] = {{fd, events, 0}, {interrupt, POLLIN, 0}};
    // The time-out is in milliseconds and is clamped to what poll's int parameter can hold.
    const int milliseconds = int(std::min<qint64>(timeout.count(), std::numeric_limits<int>::max()));
    int ready;
    do {
        ready = ::poll(entries, interrupt >= 0 ? 2 : 1, milliseconds);
    } while (ready < 0 && errno == EINTR);
    // When the interrupt and the socket are ready in the same poll, the interrupt wins.
    if (ready > 0 && entries[1].revents != 0)
        throw NetworkInterrupted("The transfer was interrupted");
    return ready;
}

// Milliseconds as seconds for messages: 1500 becomes "1.5".
QString seconds(TcpConnection::Duration timeout)
{
    return QString::number(double(timeout.count()) / 1000.0);
}

} // namespace

TcpConnection TcpConnection::open(const QString &host, quint16 port, Duration connectTimeout, Duration idleTimeout,
                                  int interrupt)
{
    // AF_UNSPEC asks for IPv4 and IPv6 addresses alike, tried below in the resolver's order.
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
    // Keeps only the most recent failure; an earlier address's error is replaced by a later one's.
    std::optional<NetworkError> lastError;
    for (addrinfo *entry = found; entry; entry = entry->ai_next) {
        // Each address gets only what is left of the shared deadline. With 10 s, a first address
        // refused after 2 s leaves 8 s for the second.
        const auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now());
        if (left <= Duration::zero())
            break;
        try {
            TcpConnection connection = connectTo(entry->ai_addr, entry->ai_addrlen, left, idleTimeout, interrupt);
            // connectTo copied the address into the connection, so the list can be freed before
            // returning.
            freeaddrinfo(found);
            return connection;
        } catch (const NetworkInterrupted &) {
            freeaddrinfo(found); // whoever interrupted wants no other address tried
            throw;
        } catch (const NetworkError &error) {
            lastError = error;
        }
    }
    freeaddrinfo(found);
    if (lastError && !dynamic_cast<const NetworkTimeout *>(&*lastError))
        throw *lastError;
    // The message names the host and port as given and the whole connect time-out, not any one
    // address.
    throw NetworkTimeout(QStringLiteral("Connecting to %1 port %2 timed out after %3 s")
                             .arg(host)
                             .arg(port)
                             .arg(seconds(connectTimeout))
                             .toStdString());
}

TcpConnection TcpConnection::connectTo(const sockaddr *address, socklen_t length, Duration connectTimeout,
                                       Duration idleTimeout, int interrupt)
{
    // Non-blocking, so connect, recv and send return at once and every wait goes through poll with
    // a bound; close-on-exec keeps the descriptor out of child processes.
    const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw NetworkError(QStringLiteral("Cannot open a socket: %1").arg(systemError(errno)).toStdString());
    sockaddr_storage peer{};
    // Copies at most a sockaddr_storage; the stored peer serves openToPeer and peerDescription
    // later.
    std::memcpy(&peer, address, std::min<size_t>(length, sizeof peer));
    // Owning the descriptor at once closes it on every failure below.
    TcpConnection connection(fd, peer, length, connectTimeout, idleTimeout);
    // The connect wait below uses `interrupt` directly; the stored copy covers every later wait.
    connection.m_interrupt = interrupt;
    // TCP_NODELAY sends small writes at once instead of holding them back to join later data; a
    // failure to set it is ignored.
    const int noDelay = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);

    // A non-blocking connect can still finish at once, for example to a loopback address.
    if (::connect(fd, address, length) == 0)
        return connection;
    if (errno != EINPROGRESS) {
        throw NetworkError(
            QStringLiteral("Cannot connect to %1: %2").arg(describe(address, length), systemError(errno)).toStdString());
    }
    // Writability means the connect attempt ended, either way; SO_ERROR below tells which.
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

// The source gets -1 and an empty m_tls, so its destructor closes nothing this object now owns.
TcpConnection::TcpConnection(TcpConnection &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_peer(other.m_peer)
    , m_peerLength(other.m_peerLength)
    , m_connectTimeout(other.m_connectTimeout)
    , m_idleTimeout(other.m_idleTimeout)
    , m_interrupt(other.m_interrupt)
    , m_tls(std::move(other.m_tls))
{
}

TcpConnection &TcpConnection::operator=(TcpConnection &&other) noexcept
{
    // Without this check a self-move would close the very descriptor it keeps.
    if (this != &other) {
        // Whatever this object held is closed first, with close_notify when it was encrypted.
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_peer = other.m_peer;
        m_peerLength = other.m_peerLength;
        m_connectTimeout = other.m_connectTimeout;
        m_idleTimeout = other.m_idleTimeout;
        m_interrupt = other.m_interrupt;
        m_tls = std::move(other.m_tls);
    }
    return *this;
}

TcpConnection::~TcpConnection()
{
    close();
}

// TLS is ended before the descriptor is closed, because SSL_shutdown writes through that socket.
void TcpConnection::close() noexcept
{
    if (m_tls) {
        // close_notify, without waiting for the answer: it tells the server that data sent to it
        // ended here and was not cut off.
        if (m_fd >= 0 && SSL_is_init_finished(m_tls->ssl))
            SSL_shutdown(m_tls->ssl);
        // Drops whatever the shutdown left in this thread's OpenSSL error queue, so a later call's
        // error check does not see it.
        ERR_clear_error();
        m_tls.reset();
    }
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
    // The idle time-out applies unless the deadline comes sooner. With 30 s idle and the deadline
    // 5 s away, the wait is 5 s, and running out is reported as not finishing in time.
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
    // Repeats until SSL_read_ex returns data or a clean end; waitForTls throws for every other
    // outcome.
    while (m_tls) {
        // SSL_get_error reads this thread's error queue, so entries left over from an earlier call
        // would misclassify this result.
        ERR_clear_error();
        size_t received = 0;
        const int result = SSL_read_ex(m_tls->ssl, buffer, size_t(capacity), &received);
        if (result == 1)
            return qsizetype(received);
        if (SSL_get_error(m_tls->ssl, result) == SSL_ERROR_ZERO_RETURN)
            return 0; // the server ended TLS properly: the end of the stream
        waitForTls(result, "Reading from", deadline);
    }
    // In the clear, recv returning 0 is the peer ending the stream, passed on as 0; EINTR simply
    // retries.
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
    // Advances past what SSL_write_ex reports as sent until nothing is left. The plain loop below
    // then finds size at 0, and without TLS this loop is skipped.
    while (m_tls && size > 0) {
        ERR_clear_error();
        size_t sent = 0;
        const int result = SSL_write_ex(m_tls->ssl, data, size_t(size), &sent);
        if (result == 1) {
            data += sent;
            size -= qsizetype(sent);
        } else {
            // Writes pass no deadline, so only the idle time-out bounds them.
            waitForTls(result, "Sending to");
        }
    }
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

void TcpConnection::finishTls(Clock::time_point deadline)
{
    // Without a completed handshake there is no TLS session to close.
    if (!m_tls || !SSL_is_init_finished(m_tls->ssl))
        return;
    ERR_clear_error();
    // 1 means close_notify went both ways already; otherwise only ours was sent, and the server's
    // is awaited below.
    if (SSL_shutdown(m_tls->ssl) == 1)
        return;
    char buffer[4096];
    // Until the server's own close_notify (or its end of the stream): what it sends meanwhile
    // (session tickets) is taken in, so the next connection has a fresh session to resume.
    for (;;) {
        ERR_clear_error();
        size_t received = 0;
        const int result = SSL_read_ex(m_tls->ssl, buffer, sizeof buffer, &received);
        // Data arriving now is read and discarded.
        if (result == 1)
            continue;
        const int error = SSL_get_error(m_tls->ssl, result);
        // The server's close_notify (SSL_ERROR_ZERO_RETURN), its end of the stream or a TLS error
        // all end the closing quietly.
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            ERR_clear_error();
            return;
        }
        // Running out of time ends the closing silently, but an interrupt still reaches the
        // caller.
        try {
            waitForTls(result, "Closing", deadline);
        } catch (const NetworkInterrupted &) {
            throw;
        } catch (const NetworkTimeout &) {
            return;
        }
    }
}

void TcpConnection::waitForTls(int result, const char *failed, Clock::time_point deadline)
{
    // TLS can need the other direction: a read may first have to send, and a write may have to
    // receive.
    switch (SSL_get_error(m_tls->ssl, result)) {
    case SSL_ERROR_WANT_READ:
        waitFor(POLLIN, "send anything", deadline);
        return;
    case SSL_ERROR_WANT_WRITE:
        waitFor(POLLOUT, "accept data", deadline);
        return;
    // Any other outcome throws, with text that tlsFailure builds from the SSL object and the
    // result.
    default:
        throw NetworkError(QStringLiteral("%1 %2 failed: %3")
                               .arg(QLatin1String(failed), peerDescription(), tlsFailure(m_tls->ssl, result))
                               .toStdString());
    }
}

TlsPeer TcpConnection::startTls(const TlsClient &client, const QString &host, const TcpConnection *resume)
{
    if (m_fd < 0)
        throw NetworkError("The connection is closed");
    if (m_tls)
        throw NetworkError("The connection is already encrypted");
    auto state = std::make_unique<TlsState>();
    state->ssl = SSL_new(client.context());
    // The BIO is made only when SSL_new succeeded; either failure gives the same error.
    BIO *bio = state->ssl ? newSocketBio(m_fd) : nullptr;
    if (!bio)
        throw NetworkError("Cannot set up TLS");
    // One socket BIO serves both reading and writing.
    SSL_set_bio(state->ssl, bio, bio);
    // Lets code that holds only the SSL object reach its TlsState.
    SSL_set_app_data(state->ssl, state.get());
    const QByteArray name = host.toUtf8();
    in6_addr address{};
    // in6_addr is large enough for either family; the parsed value is unused, since only whether
    // `name` parses as an address matters.
    const bool isAddress = inet_pton(AF_INET, name.constData(), &address) == 1
        || inet_pton(AF_INET6, name.constData(), &address) == 1;
    // An address is checked against the certificate's IP entries; a name is also sent (SNI).
    const bool named = isAddress ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(state->ssl), name.constData()) == 1
                                 : SSL_set_tlsext_host_name(state->ssl, name.constData()) == 1
            && SSL_set1_host(state->ssl, name.constData()) == 1;
    if (!named)
        throw NetworkError(QStringLiteral("Cannot check a certificate for \"%1\"").arg(host).toStdString());
    // Shares the earlier connection's sessions and offers its latest recorded session, else the
    // one that connection is using.
    if (resume && resume->m_tls) {
        state->sessions = resume->m_tls->sessions;
        SSL_SESSION *session = state->sessions->latest ? state->sessions->latest : SSL_get_session(resume->m_tls->ssl);
        if (session)
            SSL_set_session(state->ssl, session);
    }
    // Set before the handshake because waitForTls reads the SSL object through m_tls.
    m_tls = std::move(state);
    try {
        for (;;) {
            ERR_clear_error();
            const int result = SSL_connect(m_tls->ssl);
            if (result == 1)
                break;
            waitForTls(result, "TLS with");
        }
    } catch (...) {
        m_tls.reset(); // nothing of a failed handshake is reused, and nothing is sent through it
        throw;
    }
    TlsPeer peer;
    peer.certificate = describeCertificate(SSL_get0_peer_certificate(m_tls->ssl));
    // The verification outcome is read after the handshake and returned in peer.problem. A
    // certificate that passed but is empty is reported as well, and the caller decides on trust.
    const long verified = SSL_get_verify_result(m_tls->ssl);
    if (verified != X509_V_OK)
        peer.problem = QString::fromLatin1(X509_verify_cert_error_string(verified));
    else if (peer.certificate.der.isEmpty())
        peer.problem = QStringLiteral("the server showed no certificate");
    return peer;
}

} // namespace tesmor

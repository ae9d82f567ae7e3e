/*
 * A scripted FTP server for client tests, listening on a random loopback port and run by its own
 * thread. The thread accepts one control connection at a time and hands each to the test's script
 * as a ScriptedSession, whose helpers read commands, send replies and open passive data
 * connections. Each command and each failure is recorded under the mutex, because the test thread
 * reads them while the server thread writes them. A SessionAborted thrown by any helper ends only
 * the current session's script; serve then closes that session's sockets and waits for the next
 * connection. finish, which the destructor also calls, wakes the thread through a pipe and joins
 * it.
 */
#include "ScriptedFtpServer.h"

#include <QMutexLocker>

#include <cerrno>
#include <cstring>

#include <fcntl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Every wait on a socket gives up after ten seconds, so a stalled client fails the test instead of
// hanging it.
constexpr int waitMs = 10'000;

// Ends the session's script early; what went wrong is already recorded.
struct SessionAborted {};

// Binds port 0 on loopback, so the kernel picks a free port, which getsockname reads back. Any
// failure ends the process through qFatal.
int listenOnLoopback(quint16 *port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(fd, 4) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        qFatal("cannot listen on 127.0.0.1: %s", strerror(errno));
    *port = ntohs(address.sin_port);
    return fd;
}

// True only when poll reports an event before the timeout; a timeout or a poll error gives false.
// A closed peer also counts as readable, and recv then returns 0.
bool readable(int fd, int timeoutMs)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMs) > 0;
}

} // namespace

void ScriptedSession::send(const QByteArray &bytes)
{
    // A short send counts as a failure. MSG_NOSIGNAL stops a closed peer from raising SIGPIPE.
    if (::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) != bytes.size()) {
        m_server.fail(QStringLiteral("could not send %1").arg(QString::fromUtf8(bytes)));
        throw SessionAborted{};
    }
}

// Each line of the text gets its own CRLF; for example, "a\nb" is sent as "a\r\nb\r\n".
void ScriptedSession::reply(const QString &lines)
{
    QByteArray bytes;
    for (const QString &line : lines.split(QLatin1Char('\n')))
        bytes += line.toUtf8() + "\r\n";
    send(bytes);
}

// Bytes that arrive after the first CRLF stay in m_buffer for the next call. Silence or a closed
// connection throws without recording anything; expect records the failure.
QString ScriptedSession::readLine()
{
    for (;;) {
        const qsizetype end = m_buffer.indexOf("\r\n");
        if (end >= 0) {
            const QString line = QString::fromUtf8(m_buffer.left(end));
            m_buffer.remove(0, end + 2);
            return line;
        }
        char chunk[4096];
        if (!readable(m_fd, waitMs))
            throw SessionAborted{};
        const ssize_t received = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (received <= 0)
            throw SessionAborted{};
        m_buffer.append(chunk, received);
    }
}

QString ScriptedSession::expect(const QString &prefix)
{
    QString line;
    try {
        line = readLine();
    } catch (const SessionAborted &) {
        m_server.fail(QStringLiteral("no command where \"%1\" was expected").arg(prefix));
        throw;
    }
    // Mismatched lines are recorded too, so commands() shows what the client really sent.
    m_server.record(line);
    if (!line.startsWith(prefix)) {
        m_server.fail(QStringLiteral("expected \"%1\", got \"%2\"").arg(prefix, line));
        throw SessionAborted{};
    }
    return line;
}

// The replies and expected commands must come in exactly this order, and the script continues
// after TYPE I.
void ScriptedSession::login()
{
    reply(QStringLiteral("220 scripted server"));
    expect(QStringLiteral("USER "));
    reply(QStringLiteral("331 password please"));
    expect(QStringLiteral("PASS "));
    reply(QStringLiteral("230 logged in"));
    expect(QStringLiteral("TYPE I"));
    reply(QStringLiteral("200 binary"));
}

void ScriptedSession::passive(const QString &hostNumbers)
{
    quint16 port = 0;
    // A new PASV replaces a listener the client never used.
    if (m_dataListener >= 0)
        ::close(m_dataListener);
    m_dataListener = listenOnLoopback(&port);
    expect(QStringLiteral("PASV"));
    // The listener exists before the reply is sent, so the client can connect at once. The port
    // goes out as high and low bytes; for example, 50000 is sent as 195,80.
    reply(QStringLiteral("227 Entering Passive Mode (%1,%2,%3).").arg(hostNumbers).arg(port / 256).arg(port % 256));
}

int ScriptedSession::acceptData()
{
    if (m_dataListener < 0 || !readable(m_dataListener, waitMs)) {
        m_server.fail(QStringLiteral("the client did not open the data connection"));
        throw SessionAborted{};
    }
    // The listener is closed after one accept, so each PASV allows exactly one data connection.
    const int fd = ::accept4(m_dataListener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(m_dataListener);
    m_dataListener = -1;
    return fd;
}

void ScriptedSession::sendData(const QByteArray &bytes)
{
    const int fd = acceptData();
    const bool sent = ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    ::close(fd);
    if (!sent)
        m_server.fail(QStringLiteral("could not send the data"));
}

// After sending, waits up to ten seconds for the client to close the data connection. closed is
// true only if the socket becomes readable and recv reports end of stream or an error.
void ScriptedSession::sendDataAndStall(const QByteArray &bytes)
{
    const int fd = acceptData();
    const bool sent = ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    char chunk[4096];
    const bool closed = readable(fd, waitMs) && ::recv(fd, chunk, sizeof chunk, 0) <= 0;
    ::close(fd);
    if (!sent)
        m_server.fail(QStringLiteral("could not send the data"));
    if (!closed)
        m_server.fail(QStringLiteral("the client kept the data connection open"));
}

// Reads until the client closes the connection or stays silent for ten seconds.
QByteArray ScriptedSession::receiveData()
{
    const int fd = acceptData();
    QByteArray bytes;
    char chunk[65536];
    ssize_t received = 0;
    while (readable(fd, waitMs) && (received = ::recv(fd, chunk, sizeof chunk, 0)) > 0)
        bytes.append(chunk, received);
    ::close(fd);
    return bytes;
}

// The data socket is kept in m_unreadData without being drained; serve closes it after the script.
void ScriptedSession::receiveSomeData()
{
    m_unreadData = acceptData();
    char chunk[4096];
    if (!readable(m_unreadData, waitMs) || ::recv(m_unreadData, chunk, sizeof chunk, 0) <= 0)
        m_server.fail(QStringLiteral("the client sent no data"));
}

// Discards whatever the client still sends, and returns at end of stream or on a read error.
void ScriptedSession::waitForClientToClose()
{
    char chunk[4096];
    while (readable(m_fd, waitMs)) {
        if (::recv(m_fd, chunk, sizeof chunk, 0) <= 0)
            return;
    }
    m_server.fail(QStringLiteral("the client kept the connection open"));
}

ScriptedFtpServer::ScriptedFtpServer(Script script) : m_script(std::move(script))
{
    m_listener = listenOnLoopback(&m_port);
    if (::pipe2(m_wake, O_CLOEXEC) != 0)
        qFatal("pipe2 failed");
    // The thread starts only after the listener and the wake pipe exist, because serve uses both.
    m_thread = std::thread([this] { serve(); });
}

ScriptedFtpServer::~ScriptedFtpServer()
{
    finish();
}

void ScriptedFtpServer::finish()
{
    // A thread that has already been joined makes this a no-op, so the destructor can follow an
    // explicit finish.
    if (!m_thread.joinable())
        return;
    const char wake = 1;
    // The wake byte is seen only between sessions, when serve is back in poll.
    [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &wake, 1);
    m_thread.join();
    ::close(m_listener);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void ScriptedFtpServer::serve()
{
    // index numbers the sessions in accept order, starting at 0.
    for (int index = 0;; ++index) {
        pollfd entries[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // With a -1 timeout, the thread waits until a client connects or the wake byte arrives;
        // poll errors also end serving.
        if (::poll(entries, 2, -1) <= 0 || (entries[1].revents & POLLIN))
            return;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        {
            QMutexLocker lock(&m_mutex);
            ++m_sessions;
        }
        ScriptedSession session(*this, fd, index);
        try {
            m_script(session);
        } catch (const SessionAborted &) {
        }
        // Closes any data sockets the script left open, whether it finished or aborted.
        for (const int data : {session.m_dataListener, session.m_unreadData}) {
            if (data >= 0)
                ::close(data);
        }
        ::close(fd);
    }
}

void ScriptedFtpServer::record(const QString &command)
{
    QMutexLocker lock(&m_mutex);
    m_commands.append(command);
}

void ScriptedFtpServer::fail(const QString &failure)
{
    QMutexLocker lock(&m_mutex);
    m_failures.append(failure);
}

QStringList ScriptedFtpServer::commands() const
{
    QMutexLocker lock(&m_mutex);
    return m_commands;
}

QStringList ScriptedFtpServer::failures() const
{
    QMutexLocker lock(&m_mutex);
    return m_failures;
}

int ScriptedFtpServer::sessions() const
{
    QMutexLocker lock(&m_mutex);
    return m_sessions;
}

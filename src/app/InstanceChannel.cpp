#include "app/InstanceChannel.h"

#include "app/cli/CommandLine.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>

#include <qcoro/qcorolocalsocket.h>
#include <qcoro/qcorosignal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <variant>

namespace tesmor {

namespace {

// A descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

std::optional<sockaddr_un> addressOf(const QString &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    if (encoded.isEmpty() || size_t(encoded.size()) >= sizeof(address.sun_path))
        return std::nullopt;
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    return address;
}

// A connected stream socket to the instance, or -1.
int connectTo(const sockaddr_un &address)
{
    Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0 || ::connect(socket.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return -1;
    return socket.release();
}

bool writeAll(int fd, QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const ssize_t written = ::send(fd, bytes.data(), size_t(bytes.size()), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes = bytes.sliced(written);
    }
    return true;
}

InstanceReply failure(const char *message)
{
    return {1, {}, QByteArray("tesmor: ") + message + '\n', false};
}

// An answer is a header line {"status":N,"stdoutBytes":N,"stderrBytes":N} followed by exactly
// that many raw bytes of stdout and then of stderr: a whole-history listing runs to hundreds of
// megabytes, which neither side should have to hold a second, escaped copy of. Before the header
// may come notice lines {"notice":TEXT} for the person waiting.
const QLatin1String noticeKey("notice");

// A notice line at the start of `received`, taken off it; nullopt when the start is not one (yet).
std::optional<QString> takeNotice(QByteArray &received)
{
    const qsizetype end = received.indexOf('\n');
    if (end < 0)
        return std::nullopt;
    const QJsonValue notice = QJsonDocument::fromJson(received.left(end)).object().value(noticeKey);
    if (!notice.isString())
        return std::nullopt;
    received.remove(0, end + 1);
    return notice.toString();
}

QByteArray replyHeader(const InstanceReply &reply)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("status"), reply.status},
                                     {QStringLiteral("stdoutBytes"), double(reply.out.size())},
                                     {QStringLiteral("stderrBytes"), double(reply.err.size())}})
               .toJson(QJsonDocument::Compact)
        + '\n';
}

constexpr qsizetype replyChunkBytes = 1024 * 1024;

// A request is a line {"arguments":[...],"stdin":N} followed by exactly N raw bytes of the
// command's standard input (the member is absent when there is none): a megabyte of input costs
// no encoding on either side. Releases before this one sent the input inside the line, as a Base64
// string under the same name. The client and the instance are one program; only a tray left
// running across an upgrade meets a client of another release, and each side then refuses a
// request with input with a reason (an older tray takes a number there for a request it does
// not understand) rather than run the command without its input.
const QLatin1String inputKey("stdin");
const char notUnderstood[] = "the request is not understood";

struct RequestHeader {
    QStringList arguments;
    qint64 inputBytes = 0;
};

// The header line's fields, or the reason it cannot be served.
std::variant<RequestHeader, const char *> decodeHeader(const QByteArray &line)
{
    const QJsonObject object = QJsonDocument::fromJson(line).object();
    const QJsonValue arguments = object.value(QLatin1String("arguments"));
    const QJsonValue inputBytes = object.value(inputKey);
    if (inputBytes.isString())
        return "the command came from another release of Tesmor than the running one; quit Tesmor and start it again";
    if (!arguments.isArray() || !(inputBytes.isUndefined() || inputBytes.isDouble()))
        return notUnderstood;
    RequestHeader header;
    for (const QJsonValue &argument : arguments.toArray()) {
        if (!argument.isString())
            return notUnderstood;
        header.arguments.append(argument.toString());
    }
    const double bytes = inputBytes.toDouble(0);
    if (bytes < 0 || bytes != std::floor(bytes))
        return notUnderstood;
    if (bytes > double(maxInputBytes))
        return "the standard input is too large to hand to the running Tesmor";
    header.inputBytes = qint64(bytes);
    return header;
}

// The user id of the process at the other end of a local socket.
std::optional<uid_t> peerUser(qintptr socket)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(socket), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::nullopt;
    return credentials.uid;
}

// Resumes once `socket` has bytes to read: false when the client left, or stayed silent so long
// that the connection was given up.
QCoro::Task<bool> bytesArrive(QPointer<QLocalSocket> socket)
{
    if (socket->bytesAvailable())
        co_return true;
    // A start that only looked whether an instance runs connects and leaves at once.
    if (socket->state() != QLocalSocket::ConnectedState)
        co_return false;
    QLocalSocket *connection = socket.data();
    const bool ready = co_await qCoro(connection).waitForReadyRead(std::chrono::seconds(10));
    if (!socket)
        co_return false;
    if (!ready || !socket->bytesAvailable()) {
        socket->abort(); // silent for too long: nothing to answer
        co_return false;
    }
    co_return true;
}

} // namespace

QString InstanceChannel::socketPath()
{
    // Qt gives no folder when it finds none that is the user's alone (XDG_RUNTIME_DIR unset and
    // its fallback under /tmp owned by someone else): a socket elsewhere could be blocked or
    // impersonated by another user.
    const QString runtimeFolder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtimeFolder.isEmpty())
        return {};
    return runtimeFolder + QStringLiteral("/com.vorlake.Tesmor.socket");
}

InstanceChannel::Claim InstanceChannel::claim(const QString &socketPath)
{
    if (socketPath.isEmpty()) {
        return {-1, false,
                QStringLiteral("there is no runtime folder of this user's own for Tesmor's socket; "
                               "set XDG_RUNTIME_DIR to a folder only you can write to")};
    }
    const std::optional<sockaddr_un> address = addressOf(socketPath);
    if (!address)
        return {-1, false, QStringLiteral("the runtime folder's path is too long for a socket")};
    // Checking for a live instance and replacing a dead one's socket happen under one lock, so two
    // starts at the same moment cannot both become the instance. The lock is held for microseconds.
    Descriptor lock(::open(QFile::encodeName(socketPath + QStringLiteral(".lock")).constData(),
                           O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX) != 0)
        return {-1, false, QStringLiteral("cannot lock %1.lock: %2").arg(socketPath, QString::fromLocal8Bit(std::strerror(errno)))};
    if (const Descriptor running(connectTo(*address)); running.get() >= 0)
        return {-1, true, {}};

    ::unlink(address->sun_path); // left by an instance that ended without cleaning up
    Descriptor listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const mode_t oldMask = ::umask(0077);
    const bool bound = listening.get() >= 0
        && ::bind(listening.get(), reinterpret_cast<const sockaddr *>(&*address), sizeof *address) == 0;
    ::umask(oldMask);
    if (!bound || ::listen(listening.get(), 16) != 0)
        return {-1, false, QStringLiteral("cannot listen on %1: %2").arg(socketPath, QString::fromLocal8Bit(std::strerror(errno)))};
    return {listening.release(), false, {}};
}

std::optional<InstanceReply> InstanceChannel::send(const QString &socketPath, const QStringList &arguments, int timeoutMs,
                                                   const QByteArray &input)
{
    const std::optional<sockaddr_un> address = addressOf(socketPath);
    if (!address)
        return std::nullopt;
    const Descriptor socket(connectTo(*address));
    if (socket.get() < 0)
        return std::nullopt;
    if (input.size() > maxInputBytes)
        return failure("the standard input is too large to hand to the running Tesmor");
    QJsonObject fields{{QStringLiteral("arguments"), QJsonArray::fromStringList(arguments)}};
    if (!input.isEmpty())
        fields.insert(inputKey, double(input.size()));
    const QByteArray requestLine = QJsonDocument(fields).toJson(QJsonDocument::Compact) + '\n';
    if (requestLine.size() > maxRequestBytes)
        return failure("the arguments are too long to hand to the running Tesmor");
    // An instance that refuses the request answers before reading the input and closes: its
    // answer is read even when the input could not all be written.
    const bool sent = writeAll(socket.get(), requestLine) && writeAll(socket.get(), input);

    // The answer is a header line and the bytes it announces; then the instance closes the
    // connection (after quitting, for `quit`).
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    QByteArray received;
    bool headerReached = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd readable{socket.get(), POLLIN, 0};
        const int ready = left > 0 ? ::poll(&readable, 1, int(left)) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return failure("the running Tesmor did not answer in time");
        char buffer[65536];
        const ssize_t got = ::read(socket.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        received.append(buffer, got);
        while (!headerReached) {
            const std::optional<QString> notice = takeNotice(received);
            if (notice) {
                std::fprintf(stderr, "tesmor: %s\n", notice->simplified().toLocal8Bit().constData());
                std::fflush(stderr);
            } else {
                headerReached = received.contains('\n');
                break;
            }
        }
    }
    const qsizetype headerEnd = received.indexOf('\n');
    const QJsonObject header = QJsonDocument::fromJson(received.left(headerEnd)).object();
    const QJsonValue status = header.value(QLatin1String("status"));
    const qint64 stdoutBytes = qint64(header.value(QLatin1String("stdoutBytes")).toDouble(-1));
    const qint64 stderrBytes = qint64(header.value(QLatin1String("stderrBytes")).toDouble(-1));
    if (headerEnd < 0 || !status.isDouble() || stdoutBytes < 0 || stderrBytes < 0
        || received.size() - headerEnd - 1 != stdoutBytes + stderrBytes)
        return failure(sent ? "the running Tesmor gave no answer" : "the running Tesmor closed the connection");
    InstanceReply reply{status.toInt(), {}, received.sliced(headerEnd + 1 + stdoutBytes), false};
    received.remove(0, headerEnd + 1);
    received.truncate(stdoutBytes);
    reply.out = std::move(received);
    return reply;
}

InstanceServer::InstanceServer(int listeningSocket, Handler handler, QObject *parent)
    : QObject(parent)
    , m_server(new QLocalServer(this))
    , m_handler(std::move(handler))
{
    m_server->listen(listeningSocket);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *connection = m_server->nextPendingConnection())
            serve(connection);
    });
}

InstanceServer::~InstanceServer()
{
    const QString path = m_server->fullServerName();
    m_server->close();
    if (!path.isEmpty())
        ::unlink(QFile::encodeName(path).constData());
}

QCoro::Task<> InstanceServer::serve(QLocalSocket *connection)
{
    QPointer<QLocalSocket> socket(connection);
    QPointer<InstanceServer> self(this);
    connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
    const std::optional<uid_t> user = peerUser(connection->socketDescriptor());
    if (!user || *user != ::geteuid()) {
        connection->abort();
        co_return;
    }
    // The header line; what came after it is the start of the input.
    QByteArray request;
    qsizetype lineEnd = -1;
    while (lineEnd < 0) {
        if (request.size() > InstanceChannel::maxRequestBytes) {
            connection->abort();
            co_return;
        }
        const bool arrived = co_await bytesArrive(socket);
        if (!arrived || !self)
            co_return;
        const qsizetype searched = request.size();
        request += connection->readAll();
        lineEnd = request.indexOf('\n', searched);
    }
    std::variant<RequestHeader, const char *> decoded = decodeHeader(request.first(lineEnd));
    const auto notice = [socket](const QString &text) {
        if (socket && socket->state() == QLocalSocket::ConnectedState) {
            socket->write(QJsonDocument(QJsonObject{{noticeKey, text}}).toJson(QJsonDocument::Compact) + '\n');
            socket->flush();
        }
    };
    // Not a conditional expression around co_await: GCC 12 destroys such a temporary twice.
    InstanceReply reply;
    if (RequestHeader *fields = std::get_if<RequestHeader>(&decoded)) {
        QByteArray input = request.sliced(lineEnd + 1);
        request = QByteArray();
        input.reserve(fields->inputBytes);
        while (input.size() < fields->inputBytes) {
            const bool arrived = co_await bytesArrive(socket);
            if (!arrived || !self)
                co_return;
            input += connection->read(fields->inputBytes - input.size());
        }
        if (input.size() == fields->inputBytes)
            reply = co_await m_handler(std::move(fields->arguments), std::move(input), notice);
        else
            reply = failure(notUnderstood); // more bytes than it announced
    } else {
        reply = failure(std::get<const char *>(decoded));
    }
    if (!socket || !self)
        co_return;
    // Written a chunk at a time, each once the previous one has left, so that a long answer is
    // never copied whole into the socket's buffer.
    const QByteArray header = replyHeader(reply);
    for (const QByteArray *part : std::initializer_list<const QByteArray *>{&header, &reply.out, &reply.err}) {
        for (qsizetype offset = 0; offset < part->size(); offset += replyChunkBytes) {
            connection->write(part->sliced(offset, std::min(replyChunkBytes, part->size() - offset)));
            connection->flush(); // a short answer leaves at once, before a quit can end the process
            while (connection->bytesToWrite() > 0) {
                if (connection->state() != QLocalSocket::ConnectedState)
                    co_return;
                const auto written = co_await qCoro(connection, &QLocalSocket::bytesWritten, std::chrono::seconds(30));
                if (!socket || !self)
                    co_return;
                if (!written) {
                    connection->abort(); // the client stopped reading
                    co_return;
                }
            }
        }
    }
    if (!reply.closesWithProcess)
        connection->disconnectFromServer();
}

} // namespace tesmor

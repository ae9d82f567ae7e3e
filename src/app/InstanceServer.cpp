#include "app/InstanceServer.h"

#include "launch/InstanceWire.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <qcoro/qcorolocalsocket.h>
#include <qcoro/qcorosignal.h>

#include <chrono>
#include <sys/socket.h>
#include <unistd.h>

namespace tesmor {

using namespace instanceWire;

namespace {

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
            socket->write(noticeLine(text));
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

#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace tesmor {

// One Tesmor per user: the running tray application listens on a socket in the user's runtime
// folder, and `tesmor ...` started again hands its arguments over and prints the answer. Requests
// and answers are a line of JSON each, followed by the raw bytes it announces. Only processes of
// the same user are served.

struct InstanceReply {
    int status = 0;
    QByteArray out;
    QByteArray err;
    // The instance is quitting: the connection stays open until the process has ended, so that
    // the client returns only after the quit is complete.
    bool closesWithProcess = false;
};

namespace InstanceChannel {

constexpr int maxRequestBytes = 8 * 1024 * 1024; // the line of arguments; the input has its own bound
constexpr int replyTimeoutMs = 300'000; // an unlock prompt may be waiting for the person

// $XDG_RUNTIME_DIR/com.vorlake.Tesmor.socket (the runtime folder is the user's alone); empty
// when there is no such folder, which claim() refuses and send() finds no instance at.
QString socketPath();

// Either this process becomes the instance (a listening socket descriptor), or another answers.
struct Claim {
    int listeningSocket = -1;
    bool otherInstanceRuns = false;
    QString error; // neither: why
};
Claim claim(const QString &socketPath);

// Sends `arguments`, with `input` as the command's standard input, to the running instance and
// waits for the answer; nullopt when none listens. The input may hold any bytes, up to
// maxInputBytes (the command line's bound); the arguments up to maxRequestBytes. What the
// instance says while the command waits goes to stderr at once.
std::optional<InstanceReply> send(const QString &socketPath, const QStringList &arguments,
                                  int timeoutMs = replyTimeoutMs, const QByteArray &input = {});

} // namespace InstanceChannel

// The instance's side: accepts connections of the same user and answers each request.
class InstanceServer : public QObject {
    Q_OBJECT

public:
    // Tells the waiting client `text` (one line, shown on its stderr) before the answer comes.
    using Notice = std::function<void(const QString &text)>;
    // `input` is what the client forwarded of its standard input (empty when nothing).
    using Handler = std::function<QCoro::Task<InstanceReply>(QStringList arguments, QByteArray input, Notice notice)>;

    // Takes over a socket that claim() made listen.
    InstanceServer(int listeningSocket, Handler handler, QObject *parent = nullptr);
    ~InstanceServer() override;

private:
    QCoro::Task<> serve(QLocalSocket *connection);

    QLocalServer *m_server;
    Handler m_handler;
};

} // namespace tesmor

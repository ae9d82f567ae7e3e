#pragma once

#include "launch/InstanceChannel.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>

class QLocalServer;
class QLocalSocket;

namespace tesmor {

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

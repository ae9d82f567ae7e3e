#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>
#include <thread>

// A one-connection-at-a-time FTP server on 127.0.0.1 that plays a script written by the test:
// replies that real servers will not give, silences, connections closed mid-reply. Each wait is
// bounded, so a client that misbehaves fails the test instead of hanging it.
class ScriptedFtpServer;

class ScriptedSession {
public:
    int index() const { return m_index; } // 0 for the first connection

    void send(const QByteArray &bytes);              // raw bytes, as they are
    void reply(const QString &lines);                 // each line sent with CR LF
    QString expect(const QString &prefix);            // the next command; a mismatch is recorded
    void login();                                     // greeting, USER/331, PASS/230, TYPE I/200
    // Opens a data port and answers the next command (PASV) with 227 naming `hostNumbers`.
    void passive(const QString &hostNumbers = QStringLiteral("127,0,0,1"));
    void sendData(const QByteArray &bytes);           // over the accepted data connection, then closed
    QByteArray receiveData();                          // until the client closes it
    // Sends `bytes` over the accepted data connection, then stalls, keeping it open until the
    // client closes it.
    void sendDataAndStall(const QByteArray &bytes);
    // Accepts the data connection and reads the first bytes the client sends there, then reads no
    // more: the connection stays open, unread, until the session ends.
    void receiveSomeData();
    void waitForClientToClose();                       // stays silent until the client hangs up

private:
    friend class ScriptedFtpServer;
    ScriptedSession(ScriptedFtpServer &server, int fd, int index) : m_server(server), m_fd(fd), m_index(index) {}
    QString readLine();
    int acceptData();

    ScriptedFtpServer &m_server;
    int m_fd;
    int m_index;
    int m_dataListener = -1;
    int m_unreadData = -1; // a data connection left unread, closed at the end of the session
    QByteArray m_buffer;
};

class ScriptedFtpServer {
public:
    using Script = std::function<void(ScriptedSession &session)>;

    explicit ScriptedFtpServer(Script script);
    ~ScriptedFtpServer();

    quint16 port() const { return m_port; }
    // Stops accepting and waits for the running session; then the record is complete.
    void finish();
    QStringList commands() const;  // every command received, in order
    QStringList failures() const;  // script expectations that did not hold
    int sessions() const;

private:
    friend class ScriptedSession;
    void record(const QString &command);
    void fail(const QString &failure);
    void serve();

    Script m_script;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    quint16 m_port = 0;
    std::thread m_thread;
    mutable QMutex m_mutex;
    QStringList m_commands;
    QStringList m_failures;
    int m_sessions = 0;
};

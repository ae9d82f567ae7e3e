// HttpSession against a scripted HTTPS server in the test: time-outs, body sources, trust.
#include "net/HttpSession.h"
#include "support/Peers.h"

#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

using namespace tesmor;

namespace {

// Reads a request's head, then answers with `reply` (possibly nothing) and keeps the
// connection open without another byte.
class ScriptedServer : public QObject {
public:
    // Loads the server certificate and key from the CA file's directory and listens on a port the
    // system picks.
    ScriptedServer(const QString &certificateDir, QByteArray reply) : m_reply(std::move(reply))
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        QFile certificate(certificateDir + QStringLiteral("/server.pem"));
        QFile key(certificateDir + QStringLiteral("/server.key"));
        if (!certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
            qFatal("test certificate missing");
        configuration.setLocalCertificate(QSslCertificate(&certificate));
        configuration.setPrivateKey(QSslKey(&key, QSsl::Ec));
        m_server.setSslConfiguration(configuration);
        m_server.setHandshakeTimeout(60000); // the sanitizers make handshakes slow
        // Runs on the test's own thread, so a blocking send on the same thread would never see an
        // answer; hence errorOf.
        QObject::connect(&m_server, &QSslServer::pendingConnectionAvailable, this, [this] {
            auto *socket = static_cast<QSslSocket *>(m_server.nextPendingConnection());
            QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket] {
                m_received += socket->readAll();
                // m_received and m_answered are shared by every connection, so a server answers at
                // most once. Tests that send several requests make a new server for each.
                if (m_received.contains("\r\n\r\n") && !m_answered) {
                    m_answered = true;
                    socket->write(m_reply);
                }
            });
        });
        m_server.listen(QHostAddress::LocalHost);
    }
    // The port is read after listen, so the URL holds the port the system assigned.
    QByteArray url() const { return "https://localhost:" + QByteArray::number(m_server.serverPort()) + "/x"; }

private:
    QSslServer m_server;
    QByteArray m_reply;
    QByteArray m_received;
    bool m_answered = false;
};

// Runs the blocking call on another thread while this one serves; returns the error text.
QString errorOf(const HttpSession &session, const HttpRequest &request)
{
    // The request is copied into the task, while the session is captured by reference and must
    // outlive it.
    QFuture<QString> outcome = QtConcurrent::run([&session, request] {
        try {
            session.send(request);
            return QStringLiteral("<no error>");
        } catch (const HttpError &error) {
            return QString::fromUtf8(error.what());
        }
    });
    // qWaitFor keeps this thread's event loop turning so the server can accept and reply while the
    // send runs. The 20-second cap turns a hang into a readable failure.
    if (!QTest::qWaitFor([&outcome] { return outcome.isFinished(); }, 20000))
        return QStringLiteral("<still running>");
    return outcome.result();
}

} // namespace

class HttpSessionTest : public QObject {
    Q_OBJECT

    QString m_caFile;
    QString m_certificateDir;

private Q_SLOTS:
    void initTestCase()
    {
        TESMOR_REQUIRE_PEER("TESMOR_TEST_CA", caFile);
        m_caFile = caFile;
        // server.pem and server.key are expected beside the CA file.
        m_certificateDir = QFileInfo(caFile).absolutePath();
    }

    // No byte for the stall time ends the transfer, wherever it stops; the cut-off is the
    // session's option or the request's own, so the test waits seconds rather than a minute.
    void stalledPeerTimesOut_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("sessionStall");
        QTest::addColumn<int>("requestStall"); // 0: the session's
        // Stalls before any answer, stalls partway through a body announced as 100 bytes with 10
        // sent, and a request limit of 3 s taking precedence over a session limit of 600 s.
        QTest::newRow("no answer") << QByteArray() << 3 << 0;
        QTest::newRow("body stops halfway") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789") << 3 << 0;
        QTest::newRow("the request's own limit") << QByteArray() << 600 << 3;
    }
    void stalledPeerTimesOut()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, sessionStall);
        QFETCH(int, requestStall);
        ScriptedServer server(m_certificateDir, reply);
        const HttpSession session({m_caFile, std::chrono::seconds(sessionStall)});
        HttpRequest request;
        request.url = server.url();
        if (requestStall > 0)
            request.stallTimeout = std::chrono::seconds(requestStall);
        const QString error = errorOf(session, request);
        // Either wording is accepted, so the check holds whichever stage the time-out fires in.
        QVERIFY2(error.contains(QStringLiteral("too slow")) || error.contains(QStringLiteral("time")), qPrintable(error));
    }

    // A body file shorter than announced fails instead of sending a short body.
    void shrunkenBodyFile()
    {
        // The server sends nothing, so the error can only come from the body source.
        ScriptedServer server(m_certificateDir, QByteArray());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("body"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("ten bytes!");
        file.close();
        HttpRequest request;
        request.method = "PUT";
        request.url = server.url();
        // The file holds 10 bytes while 1000 are announced.
        request.body = HttpBody::file(path, 1000);
        const QString error = errorOf(HttpSession({m_caFile}), request);
        QVERIFY2(error.contains(QStringLiteral("became shorter")), qPrintable(error));
    }

    void refusedSetups_data()
    {
        QTest::addColumn<QString>("caFile");
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("loopbackHttp");
        QTest::newRow("plain HTTP") << QString() << QByteArray("http://localhost:1/")
                                    << QStringLiteral("Plain http:// is refused for localhost") << false;
        // Allowed for this machine only: curl's own reading of the address decides the host.
        QTest::newRow("plain HTTP elsewhere") << QString() << QByteArray("http://127.0.0.1@example.invalid:1/")
                                              << QStringLiteral("Plain http:// is refused for example.invalid") << true;
        QTest::newRow("missing CA file") << QStringLiteral("/nonexistent/ca.pem") << QByteArray()
                                         << QStringLiteral("The CA file /nonexistent/ca.pem does not exist") << false;
        QTest::newRow("CA file without certificate") << QStringLiteral("<dir>/server.key") << QByteArray()
                                                     << QStringLiteral("holds no readable certificate") << false;
        // No CA file is given, so the test's own server certificate is not trusted and the error
        // mentions the certificate.
        QTest::newRow("server not trusted without the CA") << QString() << QByteArray()
                                                           << QStringLiteral("certificate") << false;
    }
    void refusedSetups()
    {
        QFETCH(QString, caFile);
        QFETCH(QByteArray, url);
        QFETCH(QString, expected);
        QFETCH(bool, loopbackHttp);
        ScriptedServer server(m_certificateDir, "HTTP/1.1 204 No Content\r\n\r\n");
        HttpRequest request;
        request.url = url.isEmpty() ? server.url() : url;
        // Replaces the placeholder in a copy, so the key file is named by its path at run time.
        HttpSession::Options options{QString(caFile).replace(QStringLiteral("<dir>"), m_certificateDir)};
        options.loopbackHttp = loopbackHttp;
        const QString error = errorOf(HttpSession(options), request);
        QVERIFY2(error.contains(expected), qPrintable(error));
    }

    // A session reads its authorities once, but a CA file it could not read is not held against
    // it: once the file holds the certificate, the same session's requests are trusted.
    void trustReadOnceItIsReadable()
    {
        QTemporaryDir dir;
        const QString caFile = dir.filePath(QStringLiteral("ca.pem"));
        // A key file in place of the CA: the session's first read finds no certificate.
        QVERIFY(QFile::copy(m_certificateDir + QStringLiteral("/server.key"), caFile));
        const HttpSession session({caFile});
        HttpRequest request;
        {
            ScriptedServer server(m_certificateDir, "HTTP/1.1 204 No Content\r\n\r\n");
            request.url = server.url();
            const QString error = errorOf(session, request);
            QVERIFY2(error.contains(QStringLiteral("holds no readable certificate")), qPrintable(error));
        }
        // QFile::copy will not overwrite an existing file, so the old one is removed first.
        QVERIFY(QFile::remove(caFile) && QFile::copy(m_caFile, caFile));
        // Two requests, so the trust read on the first is shown to persist for the next.
        for (int i = 0; i < 2; ++i) {
            ScriptedServer server(m_certificateDir, "HTTP/1.1 204 No Content\r\n\r\n");
            request.url = server.url();
            QCOMPARE(errorOf(session, request), QStringLiteral("<no error>"));
        }
    }

    void answer()
    {
        // An interim 100 answer precedes the real one; the session must skip it and report only
        // the 404 and its headers.
        ScriptedServer server(m_certificateDir, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\n"
                                                "X-Thing: one\r\nContent-Length: 5\r\n\r\nerror");
        HttpRequest request;
        request.url = server.url();
        const HttpSession session({m_caFile});
        QFuture<HttpResponse> outcome = QtConcurrent::run([&session, request] {
            try {
                return session.send(request);
            } catch (const HttpError &error) {
                // A failure becomes status -1 with the message in the body, so the check below
                // prints it.
                return HttpResponse{-1, {}, error.what()};
            }
        });
        QVERIFY(QTest::qWaitFor([&outcome] { return outcome.isFinished(); }, 20000));
        const HttpResponse response = outcome.result();
        QVERIFY2(response.status != -1, response.body.constData());
        QCOMPARE(response.status, 404);
        QCOMPARE(response.body, QByteArray("error"));
        // Sent as "X-Thing" and looked up in lower case, so header lookup ignores case.
        QCOMPARE(response.header("x-thing"), QByteArray("one"));
        QCOMPARE(response.headers.size(), 2); // the interim answer's headers are gone
    }
};

QTEST_GUILESS_MAIN(HttpSessionTest)
#include "tst_httpsession.moc"

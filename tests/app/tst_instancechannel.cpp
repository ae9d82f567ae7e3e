// One instance per user: claiming the socket, handing a request over, and what the instance does
// with strangers and garbage.
#include "app/InstanceChannel.h"
#include "app/cli/CommandLine.h"

#include "async/RunOn.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tesmor;

class TestInstanceChannel : public QObject {
    Q_OBJECT

    QTemporaryDir m_runtime;
    QThreadPool m_client; // send() blocks; the instance answers from this thread's event loop

    QString path() const { return m_runtime.filePath(QStringLiteral("com.vorlake.Tesmor.socket")); }

    std::optional<InstanceReply> sendFromClient(const QStringList &arguments, const QByteArray &input = {})
    {
        const QString socketPath = path();
        return QCoro::waitFor(runOn(&m_client, [socketPath, arguments, input] {
            return InstanceChannel::send(socketPath, arguments, 10'000, input);
        }));
    }

    // Writes `request` as a client would and returns all the instance says until it closes.
    QByteArray exchange(const QByteArray &request)
    {
        const QString socketPath = path();
        return QCoro::waitFor(runOn(&m_client, [socketPath, request] {
            QLocalSocket client;
            client.connectToServer(socketPath);
            if (!client.waitForConnected(5000))
                return QByteArray();
            client.write(request);
            client.waitForBytesWritten(5000);
            QByteArray received;
            while (client.waitForReadyRead(5000))
                received += client.readAll();
            return received + client.readAll();
        }));
    }

private Q_SLOTS:
    void init() { QFile::remove(path()); }

    // Without a runtime folder of the user's own there is no safe place for the socket: a
    // claim is refused with the reason, rather than made at the root of the file system.
    // (XDG_RUNTIME_DIR unset, and the fallback Qt picks in the temporary folder taken by another
    // user, who could otherwise block or answer in Tesmor's place.)
    void noRuntimeFolderOfOurOwn()
    {
        if (::geteuid() != 0)
            QSKIP("making a folder another user owns takes root");
        QTemporaryDir temp;
        const QString fallback = temp.filePath(QStringLiteral("runtime-root"));
        QVERIFY(QDir().mkpath(fallback));
        QCOMPARE(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("nobody"), fallback}), 0);
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray tmp = qgetenv("TMPDIR");
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        const QString socketPath = InstanceChannel::socketPath();
        const InstanceChannel::Claim claim = InstanceChannel::claim(socketPath);
        qputenv("XDG_RUNTIME_DIR", runtime);
        qputenv("TMPDIR", tmp);

        QCOMPARE(socketPath, QString());
        QCOMPARE(claim.listeningSocket, -1);
        QVERIFY(!claim.otherInstanceRuns);
        QVERIFY2(claim.error.contains(QLatin1String("XDG_RUNTIME_DIR")), qPrintable(claim.error));
        QVERIFY(!InstanceChannel::send(socketPath, {QStringLiteral("toggle")}));
        QVERIFY(!QFile::exists(QStringLiteral("/com.vorlake.Tesmor.socket")));
    }

    void secondClaimFindsTheFirst()
    {
        const InstanceChannel::Claim first = InstanceChannel::claim(path());
        QVERIFY2(first.listeningSocket >= 0, qPrintable(first.error));
        QCOMPARE(QFileInfo(path()).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), QFile::Permissions());
        const InstanceChannel::Claim second = InstanceChannel::claim(path());
        QCOMPARE(second.listeningSocket, -1);
        QVERIFY(second.otherInstanceRuns);
        ::close(first.listeningSocket);
    }

    void deadInstanceIsReplaced()
    {
        const InstanceChannel::Claim dead = InstanceChannel::claim(path());
        ::close(dead.listeningSocket); // the socket file stays, as after a crash
        QVERIFY(QFile::exists(path()));
        QVERIFY(!InstanceChannel::send(path(), {QStringLiteral("toggle")}));
        const InstanceChannel::Claim next = InstanceChannel::claim(path());
        QVERIFY2(next.listeningSocket >= 0, qPrintable(next.error));
        ::close(next.listeningSocket);
    }

    void requestAndAnswer_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        const QByteArray shortOut("out \u00e4\n"), shortErr("err\n");
        QTest::newRow("short") << QByteArray() << shortOut << shortErr;
        // Longer than any answer used to be allowed, and raw bytes that are not UTF-8.
        static const char line[] = "line \xff\xfe\x00 \"quoted\" \\ \u00e4\n";
        const QByteArray pattern(line, sizeof line - 1);
        QTest::newRow("a whole history") << QByteArray() << pattern.repeated(40 * 1024 * 1024 / pattern.size()) << QByteArray("\xc3");
        QTest::newRow("nothing") << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("text input") << QByteArray("{\"kind\": \"ftp\"}\n") << shortOut << shortErr;
        QByteArray binary(256, '\0');
        for (int i = 0; i < binary.size(); ++i)
            binary[i] = char(i);
        QTest::newRow("any bytes of input") << binary << shortOut << shortErr;
        QTest::newRow("5 MiB of input") << QByteArray(5 * 1024 * 1024, 'x') << shortOut << shortErr;
        QTest::newRow("input at the limit") << QByteArray(maxInputBytes, '\n') << shortOut << shortErr;
    }

    void requestAndAnswer()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QStringList received;
        QByteArray receivedInput;
        InstanceServer server(InstanceChannel::claim(path()).listeningSocket,
                              [&](QStringList arguments, QByteArray forwarded, InstanceServer::Notice notice) -> QCoro::Task<InstanceReply> {
                                  received = arguments;
                                  receivedInput = forwarded;
                                  notice(QStringLiteral("a notice comes before the answer, which stays whole"));
                                  co_return InstanceReply{3, out, err, false};
                              });
        const QStringList arguments{QStringLiteral("history"), QStringLiteral("add"), QStringLiteral("two words \u2014 \"quoted\"\n")};
        const std::optional<InstanceReply> reply = sendFromClient(arguments, input);
        QVERIFY(reply);
        QCOMPARE(received, arguments);
        QCOMPARE(receivedInput, input);
        QCOMPARE(reply->status, 3);
        QVERIFY(reply->out == out);
        QCOMPARE(reply->err, err);
    }

    // Input beyond what one request may carry is refused by the client, with the reason.
    void oversizedInputIsRefused()
    {
        int handled = 0;
        InstanceServer server(InstanceChannel::claim(path()).listeningSocket, [&handled](QStringList, QByteArray, InstanceServer::Notice) -> QCoro::Task<InstanceReply> {
            ++handled;
            co_return InstanceReply{};
        });
        const std::optional<InstanceReply> reply =
            sendFromClient({QStringLiteral("sites"), QStringLiteral("add")}, QByteArray(maxInputBytes + 1, 'x'));
        QVERIFY(reply);
        QCOMPARE(reply->status, 1);
        QVERIFY2(reply->err.contains("too large"), reply->err);
        QCOMPARE(handled, 0);
        QCOMPARE(sendFromClient({QStringLiteral("toggle")})->status, 0); // and the instance goes on
    }

    // A request the instance cannot serve is answered with the reason, its input unread, and
    // the instance goes on; the handler never sees it.
    void unservableRequests_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("more input than a command takes")
            << "{\"arguments\":[\"history\",\"add\",\"-\"],\"stdin\":" + QByteArray::number(maxInputBytes + 1) + "}\nxx"
            << QByteArray("too large");
        QTest::newRow("input in an older release's form")
            << QByteArray("{\"arguments\":[\"history\",\"add\",\"-\"],\"stdin\":\"aGVsbG8=\"}\n")
            << QByteArray("another release");
        QTest::newRow("a negative size") << QByteArray("{\"arguments\":[],\"stdin\":-1}\n") << QByteArray("not understood");
        QTest::newRow("a fractional size") << QByteArray("{\"arguments\":[],\"stdin\":1.5}\nxx") << QByteArray("not understood");
        QTest::newRow("more bytes than announced") << QByteArray("{\"arguments\":[],\"stdin\":2}\nabc") << QByteArray("not understood");
    }

    void unservableRequests()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reason);
        int handled = 0;
        InstanceServer server(InstanceChannel::claim(path()).listeningSocket, [&handled](QStringList, QByteArray, InstanceServer::Notice) -> QCoro::Task<InstanceReply> {
            ++handled;
            co_return InstanceReply{};
        });
        const QByteArray answer = exchange(request);
        QVERIFY2(answer.contains("\"status\":1") && answer.contains(reason), answer);
        QCOMPARE(handled, 0);
        QCOMPARE(sendFromClient({QStringLiteral("toggle")}, QByteArray("\0\1", 2))->status, 0);
        QCOMPARE(handled, 1);
    }

    // An instance that refuses a request before reading its input (as one of an earlier release
    // does, not knowing the input's form) answers and closes: the client still shows that answer.
    void refusalBeforeTheInputIsRead()
    {
        QLocalServer refusing;
        QVERIFY(refusing.listen(InstanceChannel::claim(path()).listeningSocket));
        const QByteArray reason("tesmor: the request is not understood\n");
        connect(&refusing, &QLocalServer::newConnection, this, [&] {
            QLocalSocket *connection = refusing.nextPendingConnection();
            connect(connection, &QLocalSocket::readyRead, connection, [connection, reason] {
                if (!connection->peek(connection->bytesAvailable()).contains('\n'))
                    return;
                disconnect(connection, &QLocalSocket::readyRead, nullptr, nullptr);
                connection->write("{\"status\":1,\"stdoutBytes\":0,\"stderrBytes\":" + QByteArray::number(reason.size()) + "}\n" + reason);
                connection->disconnectFromServer();
            });
        });
        const std::optional<InstanceReply> reply =
            sendFromClient({QStringLiteral("history"), QStringLiteral("add"), QStringLiteral("-")}, QByteArray(maxInputBytes, 'x'));
        QVERIFY(reply);
        QCOMPARE(reply->status, 1);
        QCOMPARE(reply->err, reason);
    }

    void quitAnswersWhenTheInstanceIsGone()
    {
        std::unique_ptr<InstanceServer> server;
        server = std::make_unique<InstanceServer>(InstanceChannel::claim(path()).listeningSocket, [&server](QStringList, QByteArray, InstanceServer::Notice) -> QCoro::Task<InstanceReply> {
            // The instance ends a moment after answering; the client returns only then.
            QMetaObject::invokeMethod(server.get(), [&server] { server.reset(); }, Qt::QueuedConnection);
            co_return InstanceReply{0, {}, {}, true};
        });
        const std::optional<InstanceReply> reply = sendFromClient({QStringLiteral("quit")});
        QVERIFY(reply);
        QCOMPARE(reply->status, 0);
        QVERIFY(!server);
        QVERIFY(!QFile::exists(path()));
    }

    void garbageGetsAnErrorAndTheServerGoesOn()
    {
        int handled = 0;
        InstanceServer server(InstanceChannel::claim(path()).listeningSocket, [&handled](QStringList, QByteArray, InstanceServer::Notice) -> QCoro::Task<InstanceReply> {
            ++handled;
            co_return InstanceReply{};
        });
        const QByteArray answer = exchange("{\"arguments\": [1, 2]}\n");
        QVERIFY2(answer.contains("\"status\":1") && answer.contains("not understood"), answer);
        QCOMPARE(handled, 0);

        // A start that only looks whether an instance runs connects and leaves without a word.
        QVERIFY(InstanceChannel::claim(path()).otherInstanceRuns);
        const std::optional<InstanceReply> reply = sendFromClient({QStringLiteral("toggle")});
        QVERIFY(reply);
        QCOMPARE(reply->status, 0);
        QCOMPARE(handled, 1);
    }
};

QTEST_GUILESS_MAIN(TestInstanceChannel)
#include "tst_instancechannel.moc"

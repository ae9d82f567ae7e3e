// The FTP client against a scripted server: replies, failures and silences that real servers
// seldom produce. Plus the pure helpers the client is built on.
#include "ScriptedFtpServer.h"

#include "async/RunOn.h"
#include "storage/StorageError.h"
#include "storage/clients/ftp/FtpClient.h"
#include "storage/clients/ftp/FtpProtocol.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>

#include <future>

using namespace tesmor;
using namespace std::chrono_literals;
using Script = ScriptedFtpServer::Script;
// What the server does after it received an upload's data: (session, temporary name, bytes received).
using Finish = std::function<void(ScriptedSession &, const QString &, qsizetype)>;

// QTest columns need registered metatypes, so these declarations let the Script and Finish
// callables travel through addColumn and QFETCH.
Q_DECLARE_METATYPE(Script)
Q_DECLARE_METATYPE(Finish)

namespace {

// Builds a site aimed at the scripted server on loopback. The scripts expect "USER user" and "PASS
// secret", which are the name and secret set here. An empty or blank initialPath leads to no CWD
// after login.
StorageSite siteFor(const ScriptedFtpServer &server, const QString &initialPath = {})
{
    StorageSite site = StorageSite::blank(StorageKind::ftp);
    site.host = QStringLiteral("127.0.0.1");
    site.port = server.port();
    site.username = QStringLiteral("user");
    site.secret = QStringLiteral("secret");
    site.initialPath = initialPath;
    site.tls = TlsMode::none; // the scripted server speaks no TLS
    return site;
}

// The second value is the idle time-out. silentServerTimesOut passes 300 ms and expects the error
// to say "0.3 s".
FtpTimeouts quick(std::chrono::milliseconds idle = 5s)
{
    return FtpTimeouts{2s, idle};
}

// Turns an operation's outcome into one string that a data row can compare. A StorageError gives
// its message. Any other std::exception gets a prefix, so a wrong exception type fails the
// comparison. Success gives "no error".
QString errorOf(const std::function<void()> &operation)
{
    try {
        operation();
    } catch (const StorageError &error) {
        return QString::fromUtf8(error.what());
    } catch (const std::exception &error) {
        return QStringLiteral("not a StorageError: ") + QString::fromUtf8(error.what());
    }
    return QStringLiteral("no error");
}

// "(missing)" stands in for a file that cannot be opened, so a comparison shows that case plainly.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// One folder and one file, each line ended by CR LF. A list of this listing gives 2 items.
const QByteArray mlsdListing = "type=dir; b\r\ntype=file;size=3; a.txt\r\n";

} // namespace

class TestFtpProtocol : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Lines cut from control bytes however the reads split them; a line past the limit is refused
    // as soon as it passes it, not once it ends (a server may never end it).
    void lineSplitter_data()
    {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<QByteArrayList>("reads");
        QTest::addColumn<QByteArrayList>("lines");
        QTest::addColumn<int>("refusedAtRead"); // -1: never

        // The limit the client itself uses for reply lines.
        const qint64 limit = ftp::maxReplyLineBytes;
        // The CR at the end of the first read cannot end the line until the LF arrives in the next
        // read.
        QTest::newRow("CR LF split between two reads")
            << limit << QByteArrayList{"220 a\r", "\n230 b\r\n"} << QByteArrayList{"220 a", "230 b"} << -1;
        // This gives three lines, the third of them empty. "3" never gets its CR LF, so it stays
        // buffered and is never taken.
        QTest::newRow("several lines in one read")
            << limit << QByteArrayList{"1\r\n2\r\n\r\n3"} << QByteArrayList{"1", "2", ""} << -1;
        // Only CR followed by LF ends a line. A lone LF or a lone CR stays in the text.
        QTest::newRow("lone LF and lone CR stay in the line")
            << limit << QByteArrayList{"a\nb\rc\r\n"} << QByteArrayList{"a\nb\rc"} << -1;
        // The first read holds limit+1 bytes, counting the pending CR, and it is not refused. A
        // line exactly at the limit passes.
        QTest::newRow("line exactly at the limit")
            << limit << QByteArrayList{QByteArray(limit, 'x') + "\r", "\n"} << QByteArrayList{QByteArray(limit, 'x')} << -1;
        // With limit+1 bytes before the CR LF, the line is refused during read 0, even though it
        // is ended.
        QTest::newRow("line one byte over the limit, ended")
            << limit << QByteArrayList{QByteArray(limit + 1, 'x') + "\r\n"} << QByteArrayList{} << 0;

        // 32 MB without CR LF in 64 KiB reads: refused at the second read, not after 512 of them.
        QByteArrayList endless(512, QByteArray(64 * 1024, 'x'));
        // Being refused at read 1 means one 64 KiB read stays within the limit and two reads (128
        // KiB) pass it.
        QTest::newRow("32 MB in one line is refused early") << limit << endless << QByteArrayList{} << 1;

        // With a limit that lets it through, a 32 MB line in small reads is one line: each byte
        // is searched once, where searching the whole buffer after every read took seconds.
        QByteArrayList longLine = endless;
        // The line's CR LF and one more line arrive together in a final read.
        longLine.append("\r\nnext\r\n");
        // With a 64 MB limit the 32 MB line is allowed, and it must come back whole, followed by
        // "next".
        QTest::newRow("32 MB line under a larger limit")
            << qint64(64 * 1024 * 1024) << longLine
            << QByteArrayList{QByteArray(32 * 1024 * 1024, 'x'), "next"} << -1;
    }

    void lineSplitter()
    {
        QFETCH(qint64, limit);
        QFETCH(QByteArrayList, reads);
        QFETCH(QByteArrayList, lines);
        QFETCH(int, refusedAtRead);

        ftp::LineSplitter splitter(limit);
        QByteArrayList got;
        for (int read = 0; read < reads.size(); ++read) {
            // Each read is appended first, and then every complete line is drained. takeLine
            // returns nothing once no full line is left.
            splitter.append(reads[read]);
            try {
                while (const std::optional<QByteArray> line = splitter.takeLine())
                    got.append(*line);
            } catch (const ftp::ServerSentTooMuch &error) {
                // The refusal must come on the expected read, with this message. Returning ends
                // the row there.
                QCOMPARE(read, refusedAtRead);
                QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("The server sent a reply that is too long"));
                return;
            }
        }
        // Reaching this point means nothing was refused, so the row must have expected no refusal.
        QCOMPARE(refusedAtRead, -1);
        // The sizes are compared first, and the lists are then checked with QVERIFY. A failure
        // therefore reports counts instead of printing a 32 MB line.
        QCOMPARE(got.size(), lines.size());
        QVERIFY(got == lines);
    }

    void serverPaths_data()
    {
        QTest::addColumn<QString>("initialPath");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty path is the root") << QStringLiteral("/pub") << QString() << QStringLiteral("/pub");
        // The initial path is trimmed to "/pub". Backslashes become slashes, doubled slashes
        // collapse and the trailing slash goes: the result is "/pub/docs/2024/x".
        QTest::newRow("relative under the root")
            << QStringLiteral(" /pub ") << QStringLiteral("docs\\2024//x/") << QStringLiteral("/pub/docs/2024/x");
        QTest::newRow("absolute as it is") << QStringLiteral("/pub") << QStringLiteral("/abs") << QStringLiteral("/abs");
        // A blank initial path makes the root "/", so "x" becomes "/x".
        QTest::newRow("blank initial path") << QStringLiteral("  \t") << QStringLiteral("x") << QStringLiteral("/x");
        // A relative root stays relative: "home" plus "a" gives "home/a".
        QTest::newRow("relative root") << QStringLiteral("home") << QStringLiteral("a") << QStringLiteral("home/a");
    }

    void serverPaths()
    {
        QFETCH(QString, initialPath);
        QFETCH(QString, path);
        QTEST(ftp::serverPath(path, ftp::siteRoot(initialPath)), "expected");
    }

    void passiveReplies_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host"); // empty: no endpoint
        QTest::addColumn<qint64>("port");
        // The first four numbers form the host, and the port is the fifth times 256 plus the
        // sixth: 19*256+137 = 5001.
        QTest::newRow("spaces around numbers")
            << QStringLiteral("227 Entering Passive Mode (10, 0, 0, 7, 19, 137).") << QStringLiteral("10.0.0.7") << qint64(5001);
        QTest::newRow("no parentheses") << QStringLiteral("227 Entering Passive Mode 10,0,0,7,19,137") << QString() << qint64(0);
        QTest::newRow("parentheses reversed") << QStringLiteral("227 )10,0,0,7,19,137(") << QString() << qint64(0);
        QTest::newRow("five numbers") << QStringLiteral("227 (10,0,0,7,19)") << QString() << qint64(0);
        QTest::newRow("pieces that are no number are dropped")
            << QStringLiteral("227 (x,1,2,,3,4,\t5 ,6)") << QStringLiteral("1.2.3.4") << qint64(1286);
        // 256*256+0 = 65536 comes back unchecked. failedDownloads shows the client refusing such a
        // port.
        QTest::newRow("port beyond 65535 is left to the client")
            << QStringLiteral("227 (1,2,3,4,256,0)") << QStringLiteral("1.2.3.4") << qint64(65536);
        // A number far too large for the port arithmetic yields port -1 rather than a wrapped
        // value.
        QTest::newRow("huge numbers do not overflow")
            << QStringLiteral("227 (1,2,3,4,9223372036854775807,1)") << QStringLiteral("1.2.3.4") << qint64(-1);
    }

    void passiveReplies()
    {
        QFETCH(QString, text);
        QFETCH(QString, host);
        const auto endpoint = ftp::parsePassiveReply(text);
        // An endpoint must exist exactly when the row names a host.
        QCOMPARE(endpoint.has_value(), !host.isEmpty());
        if (endpoint) {
            QCOMPARE(endpoint->host, host);
            QTEST(endpoint->port, "port");
        }
    }

    // Logins that read replies in unusual shapes; each is followed by one MKD to show that the
    // client is still in step with the server.
    void logins_data()
    {
        QTest::addColumn<Script>("script");
        QTest::addColumn<QString>("initialPath");
        QTest::addColumn<QStringList>("expected");
        // These are the commands of a full login, in the order the client sends them.
        const QStringList withPassword{QStringLiteral("USER user"), QStringLiteral("PASS secret"), QStringLiteral("TYPE I")};
        const auto loginWith = [](const QString &greeting, const QString &passReply) {
            return Script([=](ScriptedSession &s) {
                s.reply(greeting);
                s.expect(QStringLiteral("USER user"));
                s.reply(QStringLiteral("331 password"));
                s.expect(QStringLiteral("PASS secret"));
                s.reply(passReply);
                s.expect(QStringLiteral("TYPE I"));
                s.reply(QStringLiteral("200 ok"));
            });
        };

        // The "220-" lines continue the greeting. The client must read up to the "220 " line
        // before it sends USER.
        QTest::newRow("multi-line greeting")
            << loginWith(QStringLiteral("220-Welcome\n220-to this\n220 server"), QStringLiteral("230 in")) << QString()
            << withPassword + QStringList{QStringLiteral("MKD /d")};
        // "100 users online" sits inside a 230- reply. The client must keep reading until the "230
        // " line, or every later reply would be off by one.
        QTest::newRow("continuation line that looks final")
            << loginWith(QStringLiteral("220 hi"), QStringLiteral("230-Welcome\n100 users online\n230 Logged in"))
            << QString() << withPassword + QStringList{QStringLiteral("MKD /d")};
        // A 230 reply to USER means the user is already logged in, so no PASS is sent.
        QTest::newRow("230 to USER skips PASS") << Script([](ScriptedSession &s) {
            s.reply(QStringLiteral("220 hi"));
            s.expect(QStringLiteral("USER"));
            s.reply(QStringLiteral("230 no password needed"));
            s.expect(QStringLiteral("TYPE I"));
            s.reply(QStringLiteral("200 ok"));
        }) << QString() << QStringList{QStringLiteral("USER user"), QStringLiteral("TYPE I"), QStringLiteral("MKD /d")};
        // The initial path is trimmed, and the client enters it with CWD after login. The 550
        // refusal does not fail the connect, and MKD still uses "/pub/d".
        QTest::newRow("site root entered after login") << Script([](ScriptedSession &s) {
            s.login();
            s.expect(QStringLiteral("CWD /pub"));
            s.reply(QStringLiteral("550 no such folder")); // not checked at login
        }) << QStringLiteral(" /pub ") << withPassword + QStringList{QStringLiteral("CWD /pub"), QStringLiteral("MKD /pub/d")};
        // A root of only spaces counts as blank, so no CWD is sent. ScriptedSession::login runs
        // the standard login exchange.
        QTest::newRow("blank initial path sends no CWD") << Script(&ScriptedSession::login) << QStringLiteral("   ")
                                                         << withPassword + QStringList{QStringLiteral("MKD /d")};
    }

    void logins()
    {
        QFETCH(Script, script);
        QFETCH(QString, initialPath);
        // Every row's script is followed by an MKD exchange. If the client has lost step with the
        // replies, this last exchange fails.
        ScriptedFtpServer server([&](ScriptedSession &s) {
            script(s);
            s.expect(QStringLiteral("MKD"));
            s.reply(QStringLiteral("257 made"));
        });
        FtpClient client(siteFor(server, initialPath), quick());
        client.connect();
        client.mkdir(QStringLiteral("d"));
        server.finish();
        QCOMPARE(server.failures(), QStringList());
        // All the commands the server received, in order, including the MKD.
        QTEST(server.commands(), "expected");
    }

    void refusedLogins_data()
    {
        QTest::addColumn<QString>("userReply");
        QTest::addColumn<QString>("passReply"); // empty: PASS is not expected
        QTest::addColumn<QString>("error");
        // The error text is the server's reply with all of its lines kept.
        QTest::newRow("password refused") << QStringLiteral("331 password")
                                          << QStringLiteral("530-Login incorrect.\n530 Goodbye")
                                          << QStringLiteral("530-Login incorrect.\n530 Goodbye");
        QTest::newRow("user refused") << QStringLiteral("421 Too many users") << QString()
                                      << QStringLiteral("421 Too many users");
        // 332 to USER is an error too: PASS is never sent, and the reply becomes the error text.
        QTest::newRow("user needs an account") << QStringLiteral("332 Need account") << QString()
                                               << QStringLiteral("332 Need account");
    }

    void refusedLogins()
    {
        QFETCH(QString, userReply);
        QFETCH(QString, passReply);
        ScriptedFtpServer server([&](ScriptedSession &s) {
            s.reply(QStringLiteral("220 hi"));
            s.expect(QStringLiteral("USER"));
            s.reply(userReply);
            if (!passReply.isEmpty()) {
                s.expect(QStringLiteral("PASS"));
                s.reply(passReply);
            }
            // The session stays open until the client drops the connection after its failure.
            s.waitForClientToClose();
        });
        FtpClient client(siteFor(server), quick());
        QTEST(errorOf([&] { client.connect(); }), "error");
        // disconnect after a failed connect lets the waiting session end, so finish can return.
        client.disconnect();
        server.finish();
        QCOMPARE(server.failures(), QStringList());
    }

    // An explicit-TLS site goes no further than AUTH TLS unless TLS really starts: a refusal is
    // never a fall back to the clear, and bytes sent in the clear after the server's yes (which
    // someone on the way could have put there) end the connection before TLS.
    void authTlsRefusals_data()
    {
        // The bytes are sent exactly as given, possibly as more than one reply.
        QTest::addColumn<QByteArray>("answer"); // to AUTH TLS, sent as it is
        QTest::addColumn<QString>("error");
        QTest::newRow("refused") << QByteArray("500 AUTH not understood\r\n") << QStringLiteral("The server does not offer TLS");
        QTest::newRow("not offered") << QByteArray("502 Command not implemented\r\n") << QStringLiteral("The server does not offer TLS");
        // Only 234 counts as a yes. Any other reply, even 200, means no TLS.
        QTest::newRow("wrong yes") << QByteArray("200 OK\r\n") << QStringLiteral("The server does not offer TLS");
        // A 230 arriving in the clear right behind the 234 must be refused.
        QTest::newRow("yes and more in the clear") << QByteArray("234 Proceed\r\n230 Logged in\r\n")
                                                   << QStringLiteral("The server sent more than its answer to AUTH TLS");
    }
    void authTlsRefusals()
    {
        QFETCH(QByteArray, answer);
        ScriptedFtpServer server([&](ScriptedSession &s) {
            s.reply(QStringLiteral("220 hi"));
            s.expect(QStringLiteral("AUTH TLS"));
            s.send(answer);
            s.waitForClientToClose();
        });
        StorageSite site = siteFor(server);
        site.tls = TlsMode::explicitTls;
        FtpClient client(site, quick());
        QTEST(errorOf([&] { client.connect(); }), "error");
        client.disconnect();
        server.finish();
        QCOMPARE(server.failures(), QStringList());
        // AUTH TLS is the first command, before any login.
        QCOMPARE(server.commands().first(), QStringLiteral("AUTH TLS"));
        // Nothing else, and above all no user name or password, went out.
        QVERIFY2(server.commands().filter(QRegularExpression(QStringLiteral("^(USER|PASS)"))).isEmpty(),
                 qPrintable(server.commands().join(QLatin1Char('|'))));
    }

    // The data connection goes to the server's own address whatever host the 227 reply names,
    // and a listing away from the site root returns there afterwards.
    void listingsAwayFromRoot_data()
    {
        // The folder is the absolute path the client must CWD to for the given path.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder");
        QTest::newRow("subfolder") << QStringLiteral("sub") << QStringLiteral("/pub/sub");
        // "/" is not the site root here: listing the current folder would show the root's items.
        QTest::newRow("server root") << QStringLiteral("/") << QStringLiteral("/");
    }

    void listingsAwayFromRoot()
    {
        QFETCH(QString, path);
        QFETCH(QString, folder);
        // The session logs in, enters /pub as the site root, enters the folder, lists it with
        // MLSD, and then expects the client to CWD back to /pub.
        ScriptedFtpServer server([&](ScriptedSession &s) {
            s.login();
            s.expect(QStringLiteral("CWD /pub"));
            s.reply(QStringLiteral("250 ok"));
            s.expect(QStringLiteral("CWD ") + folder);
            s.reply(QStringLiteral("250 ok"));
            // The 227 reply names 10.0.0.7. The data must still arrive, which shows that the
            // client connects to the server's own address.
            s.passive(QStringLiteral("10,0,0,7"));
            s.expect(QStringLiteral("MLSD"));
            s.reply(QStringLiteral("150 here it comes"));
            s.sendData(mlsdListing);
            s.reply(QStringLiteral("226 done"));
            s.expect(QStringLiteral("CWD /pub"));
            s.reply(QStringLiteral("250 ok"));
        });
        FtpClient client(siteFor(server, QStringLiteral("/pub")), quick());
        const QList<RemoteItem> items = client.list(path);
        server.finish();
        QCOMPARE(server.failures(), QStringList());
        QCOMPARE(server.commands().mid(4), (QStringList{QStringLiteral("CWD ") + folder, QStringLiteral("PASV"),
                                                        QStringLiteral("MLSD"), QStringLiteral("CWD /pub")}));
        QCOMPARE(items.size(), 2);
        // The listing has no modify fact, so modified is empty. The path joins the folder and the
        // name: "/" plus "/b" normalizes to "/b".
        QCOMPARE(items[0], (RemoteItem{QStringLiteral("b"), normalizeRemotePath(folder + QStringLiteral("/b")), true, 0, std::nullopt}));
        QCOMPARE(items[1].path, normalizeRemotePath(folder + QStringLiteral("/a.txt")));
    }

    void listingFallsBackToList()
    {
        // The 500 to MLSD makes the client ask for passive mode again and try LIST.
        ScriptedFtpServer server([](ScriptedSession &s) {
            s.login();
            s.passive();
            s.expect(QStringLiteral("MLSD"));
            s.reply(QStringLiteral("500 Unknown command"));
            s.passive();
            s.expect(QStringLiteral("LIST"));
            s.reply(QStringLiteral("150 here"));
            s.sendData("drwxr-xr-x 2 u g 4096 Jan 1 12:00 folder\r\n-rw-r--r-- 1 u g 9 Jan 1 12:00 f\r\n");
            s.reply(QStringLiteral("226 done"));
            // A listing answered as final at once brings no completion reply.
            s.passive();
            // The second listing tries MLSD again first, so the earlier 500 is not remembered
            // between listings.
            s.expect(QStringLiteral("MLSD"));
            // 250 is a final reply, so the client reads the data and sends no further wait. The
            // MKD exchange afterwards fails if the client stays out of step.
            s.reply(QStringLiteral("250 listing sent"));
            s.sendData(mlsdListing);
            s.expect(QStringLiteral("MKD"));
            s.reply(QStringLiteral("257 made"));
        });
        FtpClient client(siteFor(server), quick());
        // At the root "/" no CWD is sent. The same holds for an empty path.
        QCOMPARE(client.list(QStringLiteral("/")).size(), 2);
        QCOMPARE(client.list(QString()).size(), 2);
        client.mkdir(QStringLiteral("x"));
        server.finish();
        QCOMPARE(server.failures(), QStringList());
    }

    // A failed listing still takes the server back to the site root.
    void refusedListings_data()
    {
        QTest::addColumn<Script>("script");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("expected");
        // PASV is asked for the MLSD attempt and once more for the LIST fallback.
        QTest::newRow("PASV refused") << Script([](ScriptedSession &s) {
            s.expect(QStringLiteral("PASV"));
            s.reply(QStringLiteral("425 No passive mode"));
            s.expect(QStringLiteral("PASV"));
            s.reply(QStringLiteral("425 Still no passive mode"));
        }) << QStringLiteral("425 Still no passive mode")
           << QStringList{QStringLiteral("PASV"), QStringLiteral("PASV")};
        QTest::newRow("MLSD and LIST refused") << Script([](ScriptedSession &s) {
            s.passive();
            s.expect(QStringLiteral("MLSD"));
            s.reply(QStringLiteral("500 Unknown command"));
            s.passive();
            s.expect(QStringLiteral("LIST"));
            s.reply(QStringLiteral("550 Permission denied"));
        }) << QStringLiteral("550 Permission denied")
           << QStringList{QStringLiteral("PASV"), QStringLiteral("MLSD"), QStringLiteral("PASV"), QStringLiteral("LIST")};
    }

    void refusedListings()
    {
        QFETCH(Script, script);
        QFETCH(QStringList, expected);
        // The session logs in, enters /sub, runs the row's script, and then must see the client
        // return to "/".
        ScriptedFtpServer server([&](ScriptedSession &s) {
            s.login();
            s.expect(QStringLiteral("CWD /sub"));
            s.reply(QStringLiteral("250 ok"));
            script(s);
            s.expect(QStringLiteral("CWD /"));
            s.reply(QStringLiteral("250 back"));
        });
        FtpClient client(siteFor(server), quick());
        QTEST(errorOf([&] { client.list(QStringLiteral("sub")); }), "error");
        server.finish();
        QCOMPARE(server.failures(), QStringList());
        // mid(3) skips the login commands. What remains is CWD /sub, the row's commands, and CWD /
        // at the end.
        QCOMPARE(server.commands().mid(3), QStringList{QStringLiteral("CWD /sub")} + expected + QStringList{QStringLiteral("CWD /")});
    }

    // An upload goes to a hidden temporary name and takes the target's name only when the server
    // confirmed it whole; whatever fails on the way removes the temporary file and nothing else.
    void uploadFinishing_data()
    {
        // A Finish callable scripts what happens after the upload's data. It gets the session, the
        // temporary path and the number of bytes the server received.
        QTest::addColumn<Finish>("finish");
        QTest::addColumn<QString>("error");
        // Completes the transfer and answers SIZE for the temporary file with the given size. The
        // client compares that size with the one it sent.
        const auto confirmed = [](ScriptedSession &s, const QString &temporary, qsizetype size) {
            s.reply(QStringLiteral("226 Transfer complete"));
            s.expect(QStringLiteral("SIZE ") + temporary);
            s.reply(QStringLiteral("213 %1").arg(size));
        };
        // Renames the temporary file to /up.bin, with a chosen reply to RNTO.
        const auto renamed = [](ScriptedSession &s, const QString &temporary, const QString &reply) {
            s.expect(QStringLiteral("RNFR ") + temporary);
            s.reply(QStringLiteral("350 ready"));
            s.expect(QStringLiteral("RNTO /up.bin"));
            s.reply(reply);
        };
        // Expects DELE of the given path and answers it with the given reply.
        const auto removed = [](ScriptedSession &s, const QString &path, const QString &reply) {
            s.expect(QStringLiteral("DELE ") + path);
            s.reply(reply);
        };
        QTest::newRow("confirmed, renamed") << Finish([=](ScriptedSession &s, const QString &temporary, qsizetype size) {
            confirmed(s, temporary, size);
            renamed(s, temporary, QStringLiteral("250 renamed"));
        }) << QStringLiteral("no error");
        // A 451 completion makes the client delete the temporary file. The 451 reply becomes the
        // error.
        QTest::newRow("451 completion") << Finish([=](ScriptedSession &s, const QString &temporary, qsizetype) {
            s.reply(QStringLiteral("451 Local error in processing"));
            removed(s, temporary, QStringLiteral("250 gone"));
        }) << QStringLiteral("451 Local error in processing");
        // One byte fewer than the client sent gets the temporary file deleted and reports that the
        // file changed.
        QTest::newRow("server holds fewer bytes") << Finish([=](ScriptedSession &s, const QString &temporary, qsizetype size) {
            confirmed(s, temporary, size - 1);
            removed(s, temporary, QStringLiteral("250 gone"));
        }) << QStringLiteral("The file changed while it was being uploaded");
        // When SIZE is not implemented, the client renames without checking the size.
        QTest::newRow("no SIZE, renamed") << Finish([=](ScriptedSession &s, const QString &temporary, qsizetype) {
            s.reply(QStringLiteral("226 Transfer complete"));
            s.expect(QStringLiteral("SIZE"));
            s.reply(QStringLiteral("502 not implemented"));
            renamed(s, temporary, QStringLiteral("250 renamed"));
        }) << QStringLiteral("no error");
        // Servers that cannot rename onto an existing file: the old one goes once the new is whole.
        QTest::newRow("rename over a file refused") << Finish([=](ScriptedSession &s, const QString &temporary, qsizetype size) {
            confirmed(s, temporary, size);
            renamed(s, temporary, QStringLiteral("553 file exists"));
            removed(s, QStringLiteral("/up.bin"), QStringLiteral("250 gone"));
            renamed(s, temporary, QStringLiteral("250 renamed"));
        }) << QStringLiteral("no error");
        // The 550 to DELE /up.bin shows there was no file to replace. The temporary file is
        // deleted, and the first 553 becomes the error.
        QTest::newRow("rename refused, nothing to replace") << Finish([=](ScriptedSession &s, const QString &temporary, qsizetype size) {
            confirmed(s, temporary, size);
            renamed(s, temporary, QStringLiteral("553 not allowed"));
            removed(s, QStringLiteral("/up.bin"), QStringLiteral("550 no such file"));
            removed(s, temporary, QStringLiteral("250 gone"));
        }) << QStringLiteral("553 not allowed");
        // The first rename is refused, the old /up.bin is deleted, and the second rename is
        // refused too. No DELE of the temporary file follows.
        QTest::newRow("second rename refused") << Finish([=](ScriptedSession &s, const QString &temporary, qsizetype size) {
            confirmed(s, temporary, size);
            renamed(s, temporary, QStringLiteral("553 file exists"));
            removed(s, QStringLiteral("/up.bin"), QStringLiteral("250 gone"));
            renamed(s, temporary, QStringLiteral("553 still not"));
            s.expect(QStringLiteral("QUIT")); // the complete temporary file stays: the only copy left
        }) << QStringLiteral("The upload is complete as %1 but could not take its name: 553 still not");
    }

    void uploadFinishing()
    {
        QFETCH(Finish, finish);
        QTemporaryDir dir;
        const QString local = dir.filePath(QStringLiteral("up.bin"));
        // 3 MiB and 17 bytes of random content. Any byte lost or reordered makes the final
        // comparison fail.
        QByteArray bytes(3 * 1024 * 1024 + 17, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();

        QByteArray received;
        QString temporary;
        ScriptedFtpServer server([&](ScriptedSession &s) {
            s.login();
            s.passive();
            // Strips "STOR " from the received command, which leaves the temporary path that
            // starts with "/.up.bin.part-".
            temporary = s.expect(QStringLiteral("STOR /.up.bin.part-")).mid(5);
            s.reply(QStringLiteral("150 send it"));
            received = s.receiveData();
            finish(s, temporary, received.size());
        });
        FtpClient client(siteFor(server), quick());
        const QString actual = errorOf([&] { client.upload(local, QStringLiteral("up.bin")); });
        // disconnect sends the QUIT that the "second rename refused" row expects.
        client.disconnect();
        server.finish();
        QFETCH(QString, error);
        // A "%1" in the expected error is filled with the temporary path the server saw.
        QCOMPARE(actual, error.contains(QLatin1String("%1")) ? error.arg(temporary) : error);
        QCOMPARE(server.failures(), QStringList());
        // In every row the server received the whole file unchanged, whatever happened afterwards.
        QVERIFY(received == bytes);
    }

    // A cancelled upload drops the connection and deletes the temporary file on a new one; when
    // the server refuses that, the cancel says so.
    void cancelledUploadRemovesThePartialFile_data()
    {
        QTest::addColumn<QString>("deleteReply");
        QTest::addColumn<QString>("error");
        QTest::newRow("removed") << QStringLiteral("250 Deleted") << QStringLiteral("Cancelled");
        QTest::newRow("removal refused") << QStringLiteral("550 Permission denied")
                                         << QStringLiteral("Cancelled (the partial file could not be removed)");
    }

    void cancelledUploadRemovesThePartialFile()
    {
        QFETCH(QString, deleteReply);
        QTemporaryDir dir;
        const QString local = dir.filePath(QStringLiteral("up.bin"));
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(4 * 1024 * 1024, 'x')) == 4 * 1024 * 1024);
        file.close();

        // -1 marks that no data has arrived yet.
        qsizetype received = -1;
        QString temporary;
        ScriptedFtpServer server([&](ScriptedSession &s) {
            s.login();
            // Session 0 carries the upload. Any later session is the connection that removes the
            // partial file.
            if (s.index() == 0) {
                s.passive();
                temporary = s.expect(QStringLiteral("STOR /.up.bin.part-")).mid(5);
                s.reply(QStringLiteral("150 send it"));
                received = s.receiveData().size();
                s.waitForClientToClose(); // no completion reply: the client does not wait for one
                return;
            }
            s.expect(QStringLiteral("DELE ") + temporary); // only the temporary file, never /up.bin
            s.reply(deleteReply);
        });
        FtpClient client(siteFor(server), quick());
        // The progress callback cancels on its first report of sent bytes, so the upload stops
        // part-way through.
        TransferControl control([&control](qint64 done, qint64) {
            if (done > 0)
                control.cancel();
        });
        QTEST(errorOf([&] { client.upload(local, QStringLiteral("up.bin"), control); }), "error");
        server.finish();
        QCOMPARE(server.failures(), QStringList());
        // Two sessions: the cancelled upload, and the new connection that sends DELE.
        QCOMPARE(server.sessions(), 2);
        // Some bytes arrived, but not all 4 MiB: the cancel came in the middle of the data.
        QVERIFY(received > 0 && received < 4 * 1024 * 1024);
    }

    // A cancel from another thread ends a transfer at once, wherever the server fell silent:
    // before its greeting, before answering the transfer command, or part-way through the data.
    // The idle time-out (a minute) is far off; the cancel does not wait for it, nor does the
    // removal of a cancelled upload's partial file when the server stalls that too.
    void cancelEndsAStalledTransfer_data()
    {
        QTest::addColumn<bool>("download");
        QTest::addColumn<QString>("stallAt");  // "greeting", "command" or "data"
        // "answers" means the clean-up session removes the file. The other values leave it stalled
        // at its greeting or at DELE.
        QTest::addColumn<QString>("cleanup"); // the session that removes an upload's partial file
        QTest::addColumn<QString>("error");
        const QString removed = QStringLiteral("answers");
        QTest::newRow("download, no reply to RETR") << true << QStringLiteral("command") << removed
                                                    << QStringLiteral("Cancelled");
        QTest::newRow("download, part-way through the data") << true << QStringLiteral("data") << removed
                                                             << QStringLiteral("Cancelled");
        QTest::newRow("upload, no greeting") << false << QStringLiteral("greeting") << removed
                                             << QStringLiteral("Cancelled");
        QTest::newRow("upload, no reply to STOR") << false << QStringLiteral("command") << removed
                                                  << QStringLiteral("Cancelled");
        QTest::newRow("upload, part-way through the data") << false << QStringLiteral("data") << removed
                                                           << QStringLiteral("Cancelled");
        const QString kept = QStringLiteral("Cancelled (the partial file could not be removed)");
        QTest::newRow("upload, the clean-up never greets") << false << QStringLiteral("data")
                                                           << QStringLiteral("no greeting") << kept;
        QTest::newRow("upload, the clean-up never answers DELE") << false << QStringLiteral("data")
                                                                 << QStringLiteral("no reply to DELE") << kept;
    }

    void cancelEndsAStalledTransfer()
    {
        QFETCH(bool, download);
        QFETCH(QString, stallAt);
        QFETCH(QString, cleanup);
        QTemporaryDir dir;
        const QString local = dir.filePath(QStringLiteral("local.bin"));
        // An upload needs a 1 MiB local file to send. A download starts with none.
        if (!download) {
            QFile file(local);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(1024 * 1024, 'x')) == 1024 * 1024);
        }
        // The promise is set once the server reaches the stall, so the cancel comes only after the
        // client is stuck there.
        std::promise<void> stalled;
        ScriptedFtpServer server([&](ScriptedSession &s) {
            if (s.index() > 0) { // the cancelled upload's clean-up
                // For "no greeting" the clean-up session sends nothing at all and only waits.
                if (cleanup != QLatin1String("no greeting")) {
                    s.login();
                    s.expect(QStringLiteral("DELE /.remote.bin.part-"));
                }
                if (cleanup == QLatin1String("answers"))
                    s.reply(QStringLiteral("250 gone"));
                else
                    s.waitForClientToClose(); // the client gives up on its own
                return;
            }
            if (stallAt == QLatin1String("greeting")) {
                stalled.set_value();
                s.waitForClientToClose();
                return;
            }
            s.login();
            if (download) {
                // The server announces 10000000 bytes but sends only 300 KiB, so the download is
                // still waiting when the cancel comes.
                s.expect(QStringLiteral("SIZE /remote.bin"));
                s.reply(QStringLiteral("213 10000000"));
            }
            s.passive();
            s.expect(download ? QStringLiteral("RETR /remote.bin") : QStringLiteral("STOR /.remote.bin.part-"));
            if (stallAt == QLatin1String("data")) {
                s.reply(QStringLiteral("150 go ahead"));
                if (download) {
                    stalled.set_value();
                    s.sendDataAndStall(QByteArray(300 * 1024, 'y'));
                } else {
                    s.receiveSomeData(); // the client took the 150: a partial file exists
                    stalled.set_value();
                }
            } else {
                stalled.set_value();
            }
            s.waitForClientToClose();
        });
        // With an idle time-out of 60 s, the 10 s waits below run out first if the cancel waits
        // for the time-out.
        FtpClient client(siteFor(server), FtpTimeouts{2s, 60s});
        TransferControl control;
        // The transfer runs on its own thread, and the cancel comes from the test thread.
        auto transfer = std::async(std::launch::async, [&] {
            return errorOf([&] {
                if (download)
                    client.download(QStringLiteral("remote.bin"), local, control);
                else
                    client.upload(local, QStringLiteral("remote.bin"), control);
            });
        });
        // Waits at most 10 s for the server to reach its stall.
        QCOMPARE(stalled.get_future().wait_for(10s), std::future_status::ready);
        control.cancel();
        // The transfer must end within 10 s of the cancel.
        QCOMPARE(transfer.wait_for(10s), std::future_status::ready);
        QTEST(transfer.get(), "error");
        server.finish();
        QCOMPARE(server.failures(), QStringList());
        // Hidden files are listed too, so a dot-named partial file would show up. A download
        // leaves nothing, and an upload leaves only its source.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 download ? QStringList() : QStringList{QStringLiteral("local.bin")});
    }

    // A failed download leaves the destination as it was and no partial file beside it.
    void failedDownloads_data()
    {
        QTest::addColumn<Script>("script");
        QTest::addColumn<QString>("error");
        // SIZE is an extension: a server without it is asked no further.
        const auto loginWithoutSize = [](ScriptedSession &s) {
            s.login();
            s.expect(QStringLiteral("SIZE /f.txt"));
            s.reply(QStringLiteral("500 Unknown command"));
        };
        QTest::newRow("refused") << Script([=](ScriptedSession &s) {
            loginWithoutSize(s);
            s.passive();
            s.expect(QStringLiteral("RETR"));
            s.reply(QStringLiteral("550 No such file"));
        }) << QStringLiteral("550 No such file");
        QTest::newRow("aborted after some data") << Script([=](ScriptedSession &s) {
            loginWithoutSize(s);
            s.passive();
            s.expect(QStringLiteral("RETR"));
            s.reply(QStringLiteral("150 sending"));
            s.sendData("partial");
            s.reply(QStringLiteral("426 Connection closed; transfer aborted"));
        }) << QStringLiteral("426 Connection closed; transfer aborted");
        // 256*256+1 = 65537, which the client refuses before opening any data connection.
        QTest::newRow("PASV port out of range") << Script([=](ScriptedSession &s) {
            loginWithoutSize(s);
            s.expect(QStringLiteral("PASV"));
            s.reply(QStringLiteral("227 Entering Passive Mode (127,0,0,1,256,1)"));
        }) << QStringLiteral("The server offered data port 65537, which is not a TCP port");
        // The session ends after "partial" with no reply, which closes the control connection.
        QTest::newRow("server closes mid-transfer") << Script([=](ScriptedSession &s) {
            loginWithoutSize(s);
            s.passive();
            s.expect(QStringLiteral("RETR"));
            s.reply(QStringLiteral("150 sending"));
            s.sendData("partial");
        }) << QStringLiteral("Connection closed by server");
    }

    void failedDownloads()
    {
        QFETCH(Script, script);
        QTemporaryDir dir;
        const QString local = dir.filePath(QStringLiteral("down.txt"));
        QFile old(local);
        // The destination already holds 12 bytes. A failed download must leave them untouched.
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old contents") == 12);
        old.close();

        ScriptedFtpServer server(script);
        FtpClient client(siteFor(server), quick());
        QTEST(errorOf([&] { client.download(QStringLiteral("f.txt"), local); }), "error");
        server.finish();
        QCOMPARE(server.failures(), QStringList());
        QCOMPARE(contents(local), QByteArray("old contents"));
        // Hidden files are listed too, so any partial file left beside the destination would make
        // this fail.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("down.txt")});
    }

    void silentServerTimesOut()
    {
        // MKD is never answered. The session keeps the connection open until the client gives up.
        ScriptedFtpServer server([](ScriptedSession &s) {
            s.login();
            s.expect(QStringLiteral("MKD"));
            s.waitForClientToClose();
        });
        // A 300 ms idle time-out gives the "0.3 s" in the message.
        FtpClient client(siteFor(server), quick(300ms));
        client.connect();
        const QString error = errorOf([&] { client.mkdir(QStringLiteral("d")); });
        QVERIFY2(error.endsWith(QLatin1String("did not send anything for 0.3 s")), qPrintable(error));
        server.finish();
        QCOMPARE(server.failures(), QStringList());
    }

    // A closed control connection fails the operation at once; the next one connects anew.
    void closedMidReplyThenReconnects()
    {
        ScriptedFtpServer server([](ScriptedSession &s) {
            s.login();
            s.expect(QStringLiteral("MKD"));
            if (s.index() == 0) {
                // Session 0 sends a continuation line and an unfinished "257" with no CR LF, and
                // then closes.
                s.send("257-Creating\r\n257");
                return;
            }
            s.reply(QStringLiteral("257 made"));
        });
        FtpClient client(siteFor(server), quick());
        // The closed connection fails this MKD at once, without waiting for the idle time-out.
        QCOMPARE(errorOf([&] { client.mkdir(QStringLiteral("d")); }), QStringLiteral("Connection closed by server"));
        // The next MKD opens a new session, and that session answers normally.
        client.mkdir(QStringLiteral("d"));
        server.finish();
        QCOMPARE(server.failures(), QStringList());
        QCOMPARE(server.sessions(), 2);
    }

    // Line breaks in an argument would smuggle a second command onto the control connection.
    void lineBreaksAreRefusedBeforeSending()
    {
        // The session accepts only a login and then QUIT. Any command the client sent before QUIT
        // would fail its expect.
        ScriptedFtpServer server([](ScriptedSession &s) {
            s.login();
            s.expect(QStringLiteral("QUIT"));
        });
        FtpClient client(siteFor(server), quick());
        const QString refused = QStringLiteral("FTP user names, passwords and paths cannot contain line breaks");
        // A CR LF and a lone LF are both refused with the same message.
        QCOMPARE(errorOf([&] { client.mkdir(QStringLiteral("a\r\nDELE b")); }), refused);
        QCOMPARE(errorOf([&] { client.remove(QStringLiteral("a\nb"), false); }), refused);
        client.disconnect();
        server.finish();
        QCOMPARE(server.failures(), QStringList());
        // Only the login and the QUIT reached the server: neither refused operation sent anything.
        QCOMPARE(server.commands(), (QStringList{QStringLiteral("USER user"), QStringLiteral("PASS secret"),
                                                 QStringLiteral("TYPE I"), QStringLiteral("QUIT")}));

        StorageSite site = siteFor(server);
        site.secret = QStringLiteral("pw\r\nDELE x");
        // A secret with a line break is refused at connect with the same message.
        QCOMPARE(errorOf([&] { FtpClient(site, quick()).connect(); }), refused);
    }

    void sitePortOutOfRange()
    {
        StorageSite site = StorageSite::blank(StorageKind::ftp);
        site.host = QStringLiteral("127.0.0.1");
        site.port = 65536;
        // The message names the port and the allowed range. No server is needed for this check.
        QCOMPARE(errorOf([&] { FtpClient(site, quick()).connect(); }), QStringLiteral("Port 65536 is not a TCP port (0 to 65535)"));
        site.port = -1;
        QCOMPARE(errorOf([&] { FtpClient(site, quick()).connect(); }), QStringLiteral("Port -1 is not a TCP port (0 to 65535)"));
    }

    // Operations started together on the client's worker run one after another, never
    // interleaving their commands on the one control connection.
    void overlappingOperationsQueue()
    {
        ScriptedFtpServer server([](ScriptedSession &s) {
            s.login();
            s.passive();
            s.expect(QStringLiteral("MLSD"));
            s.reply(QStringLiteral("150 here"));
            s.sendData(mlsdListing);
            s.reply(QStringLiteral("226 done"));
            s.expect(QStringLiteral("MKD /made"));
            s.reply(QStringLiteral("257 made"));
        });
        FtpClient client(siteFor(server), quick());
        // Both operations are queued on the client's worker. The script requires the whole MLSD
        // exchange to finish before MKD arrives.
        auto listing = submitTo(client.worker(), [&] { return client.list(QStringLiteral("/")); });
        auto making = submitTo(client.worker(), [&] { client.mkdir(QStringLiteral("made")); });
        QCOMPARE(listing.result().take().size(), 2);
        making.result().take();
        server.finish();
        QCOMPARE(server.failures(), QStringList());
    }

    void disconnectWithoutConnection()
    {
        // A blank site that never connected must take disconnect twice without throwing.
        FtpClient client(StorageSite::blank(StorageKind::ftp), quick());
        client.disconnect();
        client.disconnect();
    }
};

QTEST_GUILESS_MAIN(TestFtpProtocol)
#include "tst_ftpprotocol.moc"

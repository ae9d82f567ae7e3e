// The storage clients against servers that misbehave on purpose (hostile_server.py): endless
// replies and listings, names meant to escape a folder or rewrite a terminal, stalls, page tokens
// that go round in circles. Each must end with a clear error, in bounded time and memory.
#include "storage/StorageError.h"
#include "storage/clients/ftp/FtpClient.h"

#include "support/Peers.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>

using namespace tesmor;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(FtpTimeouts)

namespace {

// How much more memory than a run against a well-behaved server a hostile one may cost. (The
// sanitizers of the test build alone take 70 to 110 MB, so the bound is on the growth.)
constexpr qint64 memoryBoundKb = 100 * 1024;

// One hostile_server.py, ended by the test through its own process id.
class HostileServer {
public:
    explicit HostileServer(const QString &mode)
    {
        // "kind:mode": the kind of site that talks to it, then the server's mode.
        QStringList arguments{QStringLiteral(HOSTILE_SERVER), mode.section(QLatin1Char(':'), 1)};
        if (!mode.startsWith(QLatin1String("ftp:"))) {
            const QString certificates = QFileInfo(qEnvironmentVariable("TESMOR_TEST_CA")).absolutePath();
            arguments << QStringLiteral("--cert") << certificates + QStringLiteral("/server.pem") << QStringLiteral("--key")
                      << certificates + QStringLiteral("/server.key");
        }
        m_process.start(QStringLiteral("python3"), arguments);
        if (m_process.waitForStarted(10'000) && m_process.waitForReadyRead(10'000))
            m_port = quint16(m_process.readLine().trimmed().toUInt());
    }
    ~HostileServer()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    quint16 port() const { return m_port; }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

struct WatchedRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    qint64 peakKb = 0; // the most memory the process held, as /proc reports it
};

qint64 peakMemoryKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

QString siteFile(const QTemporaryDir &dir, const QString &mode, quint16 port)
{
    StorageSite site = StorageSite::blank(StorageKind::ftp);
    site.username = QStringLiteral("user");
    site.secret = QStringLiteral("c2VjcmV0");
    if (mode.startsWith(QLatin1String("ftp:"))) {
        site.host = QStringLiteral("127.0.0.1");
        site.port = port;
        site.tls = TlsMode::none; // the hostile server speaks no TLS
    } else if (mode.startsWith(QLatin1String("azure:"))) {
        site.kind = StorageKind::azure;
        site.host = QStringLiteral("blob.localhost:%1").arg(port);
        site.bucket = QStringLiteral("container");
    } else {
        site.kind = StorageKind::s3;
        site.host = QStringLiteral("s3.localhost:%1").arg(port);
        site.bucket = QStringLiteral("bucket");
    }
    const QString path = dir.filePath(QStringLiteral("site.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return {};
    file.write(QJsonDocument(site.toJson()).toJson());
    return path;
}

QString errorOf(const std::function<void()> &operation)
{
    try {
        operation();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("no error");
}

} // namespace

class TestHostileServers : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QHash<QString, qint64> m_restingKb; // by kind of site: the peak of a run against a polite server

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        // The sanitizer keeps freed memory aside to catch late uses; a small quarantine keeps that
        // from passing for the program's own memory.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":quarantine_size_mb=16"));
        return env;
    }

    // Starts `tesmor remote --site-file SITE ...`; `whileRunning` gets its process id.
    WatchedRun runTesmor(const QString &site, const QStringList &operation,
                         const std::function<void(qint64 pid)> &whileRunning = {}) const
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(QStringLiteral(TESMOR_EXECUTABLE),
                      QStringList{QStringLiteral("remote"), QStringLiteral("--site-file"), site} + operation);
        WatchedRun run;
        if (!process.waitForStarted(10'000))
            return run;
        const qint64 pid = process.processId();
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] { run.peakKb = std::max(run.peakKb, peakMemoryKb(pid)); });
        sampler.start(20);
        if (whileRunning)
            whileRunning(pid);
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(90s, &loop, &QEventLoop::quit);
        if (process.state() != QProcess::NotRunning)
            loop.exec();
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
            return run;
        }
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        return run;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        TESMOR_REQUIRE_PEER("TESMOR_TEST_CA", ca);
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("config/Tesmor"))));
        QFile settings(m_dir.filePath(QStringLiteral("config/Tesmor/Tesmor.conf")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("[General]\ntesmor.caFile=" + ca.toUtf8() + "\n");
    }

    // Each server would grow the client without end or keep it asking for ever.
    void endsWithClearErrorInBoundedMemory_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QByteArray>("error");
        const QByteArray reply = "The server sent a reply that is too long";
        QTest::newRow("FTP endless multi-line greeting") << QStringLiteral("ftp:endless-greeting") << reply;
        QTest::newRow("FTP endless line without CR LF") << QStringLiteral("ftp:endless-line") << reply;
        QTest::newRow("FTP endless listing")
            << QStringLiteral("ftp:endless-listing") << QByteArray("The server sent a listing that is too long");
        QTest::newRow("FTP listing of one endless line")
            << QStringLiteral("ftp:endless-listing-line") << QByteArray("The server sent a listing line that is too long");
        QTest::newRow("HTTPS endless listing") << QStringLiteral("s3:endless-listing-https") << reply;
        QTest::newRow("HTTPS endless error body") << QStringLiteral("s3:endless-error-https") << reply;
        QTest::newRow("S3 tokens A, B, A") << QStringLiteral("s3:s3-cycling-tokens") << QByteArray("The server repeated a page");
        QTest::newRow("Azure markers A, B, A")
            << QStringLiteral("azure:azure-cycling-markers") << QByteArray("The server repeated a page");
    }

    void endsWithClearErrorInBoundedMemory()
    {
        QFETCH(QString, mode);
        QFETCH(QByteArray, error);
        const QString kind = mode.section(QLatin1Char(':'), 0, 0);
        if (!m_restingKb.contains(kind)) {
            const QString politeMode = kind + (kind == QLatin1String("ftp") ? QStringLiteral(":polite-listing")
                                                                            : QStringLiteral(":polite-listing-https"));
            const HostileServer polite(politeMode);
            const WatchedRun resting = runTesmor(siteFile(m_dir, politeMode, polite.port()), {QStringLiteral("ls"), QStringLiteral("/")});
            QVERIFY2(resting.exitCode == 0, resting.err);
            m_restingKb.insert(kind, resting.peakKb);
        }

        const HostileServer server(mode);
        QVERIFY(server.port() != 0);
        const WatchedRun run = runTesmor(siteFile(m_dir, mode, server.port()), {QStringLiteral("ls"), QStringLiteral("/")});
        QVERIFY2(run.exitCode == 1, run.err);
        QVERIFY2(run.err.contains("tesmor: " + error), run.err);
        const qint64 growthKb = run.peakKb - m_restingKb.value(kind);
        qInfo("peak %lld kB, at rest %lld kB", run.peakKb, m_restingKb.value(kind));
        QVERIFY2(run.peakKb > 0 && growthKb < memoryBoundKb,
                 QByteArray::number(run.peakKb) + " kB at the peak, " + QByteArray::number(growthKb) + " kB more than at rest");
    }

    // Names that would leave the folder or address another entry are left out and counted;
    // the others reach the terminal with their control and bidirectional characters escaped.
    void namesAreDataNotPathsOrTerminalCommands()
    {
        const HostileServer server(QStringLiteral("ftp:bad-names"));
        const QString site = siteFile(m_dir, QStringLiteral("ftp:"), server.port());
        const WatchedRun text = runTesmor(site, {QStringLiteral("ls"), QStringLiteral("/")});
        QCOMPARE(text.exitCode, 0);
        QCOMPARE(text.out.split('\n'), (QByteArrayList{"             1  caf\\xE9.txt",
                                                       "             1  esc\\x1b]0;pwned\\x07title",
                                                       "             1  invoice\\u202etxt.exe",
                                                       "             1  plain.txt",
                                                       "             1  red\\x1b[31mtext", ""}));
        QCOMPARE(text.err, QStringLiteral("tesmor: Not encrypted: the login and files for 127.0.0.1:%1 travel in the clear\n"
                                          "tesmor: 3 entries were left out: the server gave names that cannot be used as "
                                          "file names\n")
                               .arg(server.port())
                               .toUtf8());

        const WatchedRun json = runTesmor(site, {QStringLiteral("ls"), QStringLiteral("/"), QStringLiteral("--json")});
        QCOMPARE(json.exitCode, 0);
        QVERIFY2(!json.out.contains('\x1b'), json.out);
        QVERIFY(json.out.contains("\"name\":\"red\\u001b[31mtext\""));
        // Text that reorders what a terminal shows is written as an escape that JSON reads back
        // as the same character; bytes that are not UTF-8 as they are shown.
        QVERIFY2(!json.out.contains("\u202E"), json.out);
        QVERIFY(json.out.contains("\"name\":\"invoice\\u202etxt.exe\""));
        QVERIFY(json.out.contains("\"name\":\"caf\\\\xE9.txt\""));
    }

    // A stalled server is waited for once: after the data connection times out, its completion
    // reply gets a short grace; and no reply may take longer than the reply time-out in all.
    void timeBounds_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<FtpTimeouts>("timeouts");
        QTest::addColumn<QString>("error");
        // The server answers 2 s after the client gave up on the data: too late for a short grace,
        // in time for one as long as the idle time-out.
        QTest::newRow("stall after 150, short grace")
            << QStringLiteral("ftp:stall-after-150") << FtpTimeouts{2s, 3s, 60s, 500ms}
            << QStringLiteral("did not send anything for 3 s");
        QTest::newRow("stall after 150, grace as long as the idle time-out")
            << QStringLiteral("ftp:stall-after-150") << FtpTimeouts{2s, 3s, 60s, 3s} << QStringLiteral("426 late completion");
        QTest::newRow("reply trickling byte by byte")
            << QStringLiteral("ftp:trickle") << FtpTimeouts{2s, 1s, 1500ms, 5s} << QStringLiteral("The server took too long to reply");
    }

    void timeBounds()
    {
        QFETCH(QString, mode);
        QFETCH(FtpTimeouts, timeouts);
        QFETCH(QString, error);
        const HostileServer server(mode);
        StorageSite site = StorageSite::blank(StorageKind::ftp);
        site.host = QStringLiteral("127.0.0.1");
        site.port = server.port();
        site.tls = TlsMode::none;
        FtpClient client(site, timeouts);
        const QString target = m_dir.filePath(QStringLiteral("stalled.bin"));
        const QString got = errorOf([&] {
            client.connect();
            client.download(QStringLiteral("file"), target);
        });
        QVERIFY2(got.contains(error), qPrintable(got));
        QVERIFY(!QFile::exists(target));
    }

    // Ctrl-C or SIGTERM in the middle of a 100 MB download: the half-written file goes too.
    void interruptedDownloadLeavesNothing_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("SIGINT") << int(SIGINT) << 130;
        QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
    }

    void interruptedDownloadLeavesNothing()
    {
        QFETCH(int, signal);
        QFETCH(int, exitCode);
        const HostileServer server(QStringLiteral("ftp:slow-file"));
        QTemporaryDir target;
        const QString destination = target.filePath(QStringLiteral("big.bin"));
        const auto partFileSize = [&] {
            const QFileInfoList parts = QDir(target.path()).entryInfoList({QStringLiteral(".big.bin.part-*")}, QDir::Files | QDir::Hidden);
            return parts.isEmpty() ? qint64(0) : parts.first().size();
        };
        const WatchedRun run = runTesmor(siteFile(m_dir, QStringLiteral("ftp:"), server.port()),
                                         {QStringLiteral("get"), QStringLiteral("big.bin"), destination}, [&](qint64 pid) {
                                             // Well into the transfer, with bytes on disk.
                                             QTRY_VERIFY_WITH_TIMEOUT(partFileSize() >= 1024 * 1024, 30'000);
                                             ::kill(pid_t(pid), signal);
                                         });
        QVERIFY2(run.exitCode == exitCode, run.err);
        QCOMPARE(QDir(target.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // A download killed outright leaves its temporary file; the next `get` removes it first.
    void killedDownloadIsCleanedUpByTheNext()
    {
        const HostileServer server(QStringLiteral("ftp:slow-file"));
        QTemporaryDir target;
        const QString destination = target.filePath(QStringLiteral("big.bin"));
        const QString site = siteFile(m_dir, QStringLiteral("ftp:"), server.port());
        const auto parts = [&] {
            return QDir(target.path()).entryInfoList({QStringLiteral(".big.bin.part-*")}, QDir::Files | QDir::Hidden);
        };
        const auto killOnceWritten = [&](int signal, const QStringList &before) {
            return [&, signal, before](qint64 pid) {
                const auto written = [&] {
                    const QFileInfoList now = parts();
                    return std::any_of(now.cbegin(), now.cend(), [&](const QFileInfo &part) {
                        return !before.contains(part.fileName()) && part.size() >= 1024 * 1024;
                    });
                };
                QTRY_VERIFY_WITH_TIMEOUT(written(), 30'000);
                ::kill(pid_t(pid), signal);
            };
        };
        const QStringList get{QStringLiteral("get"), QStringLiteral("big.bin"), destination};
        runTesmor(site, get, killOnceWritten(SIGKILL, {}));
        QCOMPARE(parts().size(), 1);
        const QString leftover = parts().first().fileName();

        const WatchedRun next = runTesmor(site, get, killOnceWritten(SIGINT, {leftover}));
        QVERIFY2(next.exitCode == 130, next.err);
        QCOMPARE(QDir(target.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestHostileServers)
#include "tst_hostileservers.moc"

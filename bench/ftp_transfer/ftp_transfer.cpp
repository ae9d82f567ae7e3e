// Moves one large file up and down through FtpClient and through curl against the same server,
// and prints the best throughput of each over a few rounds, their ratio and this process's peak resident memory.
// Run by ftp_transfer.sh, which starts the server and sets TESMOR_BENCH_FTP_*.
#include "storage/clients/ftp/FtpClient.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/resource.h>

using namespace tesmor;

namespace {

QString variable(const char *name)
{
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty())
        qFatal("%s is not set: run bench/ftp_transfer/ftp_transfer.sh", name);
    return value;
}

// A file of `megabytes` MiB written from one random MiB, so making it costs little memory.
void makeFile(const QString &path, qint64 megabytes)
{
    QByteArray block(1 << 20, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    for (qint64 i = 0; i < megabytes; ++i)
        file.write(block);
}

double seconds(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e9;
}

void curl(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("curl"), QStringList{QStringLiteral("-sS")} + arguments);
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        qFatal("curl failed");
}

double peakResidentMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

} // namespace

int main()
{
    StorageSite site = StorageSite::blank(StorageKind::ftp);
    site.host = QStringLiteral("127.0.0.1");
    site.port = variable("TESMOR_BENCH_FTP_PORT").toLongLong();
    site.username = variable("TESMOR_BENCH_FTP_USER");
    site.secret = variable("TESMOR_BENCH_FTP_PASS");
    const qint64 megabytes = variable("TESMOR_BENCH_FTP_MB").toLongLong();
    const QString url = QStringLiteral("ftp://127.0.0.1:%1/").arg(site.port);
    const QString credentials = site.username + QLatin1Char(':') + site.secret;

    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    makeFile(source, megabytes);
    const double bytes = double(megabytes) * (1 << 20);

    // Alternating rounds, best of each: the first transfers also warm the page cache and the
    // server, and a single run on a shared machine is noisy.
    constexpr int rounds = 3;
    double tesmorUp = 1e9, curlUp = 1e9, tesmorDown = 1e9, curlDown = 1e9;
    FtpClient client(site);
    client.connect();
    for (int round = 0; round < rounds; ++round) {
        tesmorUp = std::min(tesmorUp, seconds([&] { client.upload(source, QStringLiteral("bench-tesmor.bin")); }));
        curlUp = std::min(curlUp, seconds([&] {
            curl({QStringLiteral("-u"), credentials, QStringLiteral("-T"), source, url + QStringLiteral("bench-curl.bin")});
        }));
        curlDown = std::min(curlDown, seconds([&] {
            curl({QStringLiteral("-u"), credentials, QStringLiteral("-o"), dir.filePath(QStringLiteral("curl.bin")),
                  url + QStringLiteral("bench-curl.bin")});
        }));
        tesmorDown = std::min(tesmorDown, seconds([&] {
            client.download(QStringLiteral("bench-tesmor.bin"), dir.filePath(QStringLiteral("tesmor.bin")));
        }));
    }
    client.remove(QStringLiteral("bench-tesmor.bin"), false);
    client.remove(QStringLiteral("bench-curl.bin"), false);
    client.disconnect();

    QTextStream out(stdout);
    const auto row = [&](const char *direction, double tesmor, double curl) {
        out << QStringLiteral("%1  %2 MiB  tesmor %3 MiB/s  curl %4 MiB/s  ratio %5\n")
                   .arg(QLatin1String(direction))
                   .arg(megabytes)
                   .arg(bytes / tesmor / (1 << 20), 0, 'f', 1)
                   .arg(bytes / curl / (1 << 20), 0, 'f', 1)
                   .arg(curl / tesmor, 0, 'f', 2);
    };
    row("upload  ", tesmorUp, curlUp);
    row("download", tesmorDown, curlDown);
    out << QStringLiteral("peak resident memory of the tesmor process: %1 MiB\n").arg(peakResidentMegabytes(), 0, 'f', 1);
    return 0;
}

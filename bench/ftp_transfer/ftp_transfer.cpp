// Moves one large file up and down through FtpClient and through curl against the same server,
// in rounds that alternate which client goes first, and prints the median throughput of each in
// each order, their ratio and this process's peak resident memory.
// Run by ftp_transfer.sh, which starts the server and sets TESMOR_BENCH_FTP_*.
#include "storage/clients/ftp/FtpClient.h"
#include "support/TransferBench.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

using namespace tesmor;
using namespace tesmor::bench;

namespace {

// Runs curl with -sS, passing its errors through to our stderr; a run that fails to finish or
// exits nonzero stops the whole benchmark with qFatal, so no timing is taken from a failed
// transfer.
void curl(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("curl"), QStringList{QStringLiteral("-sS")} + arguments);
    // waitForFinished(-1) has no time limit: a stalled transfer hangs the run rather than failing
    // it.
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        qFatal("curl failed");
}

} // namespace

int main()
{
    const auto variable = [](const char *name) { return requiredVariable(name, "bench/ftp_transfer/ftp_transfer.sh"); };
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
    makeRandomFile(source, megabytes);

    // One connection, opened before the rounds, serves every Tesmor step and the clean-up, while
    // each curl run is a fresh process.
    FtpClient client(site);
    client.connect();
    Contest upload([&] { return secondsOf([&] { client.upload(source, QStringLiteral("bench-tesmor.bin")); }); },
                   [&] {
                       return secondsOf([&] {
                           curl({QStringLiteral("-u"), credentials, QStringLiteral("-T"), source, url + QStringLiteral("bench-curl.bin")});
                       });
                   });
    // The downloads read back the files the uploads wrote, so every round uploads before it
    // downloads.
    Contest download(
        [&] {
            return secondsOf([&] { client.download(QStringLiteral("bench-tesmor.bin"), dir.filePath(QStringLiteral("tesmor.bin"))); });
        },
        [&] {
            return secondsOf([&] {
                curl({QStringLiteral("-u"), credentials, QStringLiteral("-o"), dir.filePath(QStringLiteral("curl.bin")),
                      url + QStringLiteral("bench-curl.bin")});
            });
        });
    const int rounds = comparisonRounds();
    // The flag flips each round, so both orders are measured: five rounds give three in one order
    // and two in the other.
    for (int round = 0; round < rounds; ++round) {
        upload.runRound(round % 2 == 0);
        download.runRound(round % 2 == 0);
    }
    client.remove(QStringLiteral("bench-tesmor.bin"), false);
    client.remove(QStringLiteral("bench-curl.bin"), false);
    client.disconnect();

    QTextStream out(stdout);
    out << QStringLiteral("FTP on loopback, %1 MiB each way, medians\n").arg(megabytes);
    upload.print(out, QStringLiteral("upload"), double(megabytes), QStringLiteral("curl"));
    download.print(out, QStringLiteral("download"), double(megabytes), QStringLiteral("curl"));
    // Only this process is measured, which holds FtpClient; the curl runs are child processes and
    // are not counted.
    out << QStringLiteral("peak resident memory of the tesmor process: %1 MiB\n").arg(peakResidentMegabytes(), 0, 'f', 1);
    return 0;
}

// Uploads one local file through Tesmor's S3 or Azure client and downloads it again, next to curl
// doing the same from a config file, in rounds that alternate which goes first; prints the median
// throughput of each in each order, their ratio and the process's peak resident memory. Driven by
// objectstore_transfer.sh, which starts the servers and writes curl's configs.
#include "storage/clients/azure/AzureClient.h"
#include "storage/clients/s3/S3Client.h"
#include "support/TransferBench.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTextStream>

#include <cstdio>
#include <exception>
#include <memory>

using namespace tesmor;
using namespace tesmor::bench;

namespace {

void curl(const QString &config)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("curl"), {QStringLiteral("-K"), config});
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        qFatal("curl -K %s failed", qPrintable(config));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s s3|azure FILE CURL_UPLOAD_CONFIG CURL_DOWNLOAD_CONFIG "
                             "(endpoint and keys in TESMOR_BENCH_* variables)\n", argv[0]);
        return 2;
    }
    const QString kind = QString::fromLocal8Bit(argv[1]);
    const QString file = QString::fromLocal8Bit(argv[2]);
    const QString curlUpload = QString::fromLocal8Bit(argv[3]);
    const QString curlDownload = QString::fromLocal8Bit(argv[4]);
    StorageSite site = StorageSite::blank(kind == QLatin1String("azure") ? StorageKind::azure : StorageKind::s3);
    site.host = qEnvironmentVariable("TESMOR_BENCH_ENDPOINT");
    site.username = qEnvironmentVariable("TESMOR_BENCH_USER");
    site.secret = qEnvironmentVariable("TESMOR_BENCH_SECRET");
    site.bucket = qEnvironmentVariable("TESMOR_BENCH_BUCKET");
    ObjectStoreOptions options{{qEnvironmentVariable("TESMOR_BENCH_CA")}};
    if (const qint64 threshold = qEnvironmentVariable("TESMOR_BENCH_PART_THRESHOLD_MIB").toLongLong())
        options.partThreshold = threshold * 1024 * 1024;
    std::unique_ptr<StorageClient> client;
    if (site.kind == StorageKind::azure)
        client = std::make_unique<AzureClient>(site, QStringLiteral("2020-10-02"), options);
    else
        client = std::make_unique<S3Client>(site, options);

    QTextStream out(stdout);
    const double megabytes = QFileInfo(file).size() / (1024.0 * 1024.0);
    const QString downloaded = file + QStringLiteral(".down");
    try {
        // How long an upload still takes once its last byte went out: the server's answer to the
        // last part and the request that joins the parts (CompleteMultipartUpload, Put Block
        // List) or, for a single PUT, the answer to it. Shows what the server's joining costs.
        QList<double> finishing;
        const auto tesmorUpload = [&] {
            QElapsedTimer timer;
            timer.start();
            qint64 allSentAt = -1;
            const TransferControl control([&](qint64 done, qint64 total) {
                if (allSentAt < 0 && total > 0 && done == total)
                    allSentAt = timer.nsecsElapsed();
            });
            client->upload(file, QStringLiteral("bench/tesmor.bin"), control);
            const qint64 elapsed = timer.nsecsElapsed();
            finishing.append(double(elapsed - (allSentAt < 0 ? elapsed : allSentAt)) / 1e9);
            return double(elapsed) / 1e9;
        };
        Contest upload(tesmorUpload, [&] { return secondsOf([&] { curl(curlUpload); }); });
        Contest download([&] { return secondsOf([&] { client->download(QStringLiteral("bench/tesmor.bin"), downloaded); }); },
                         [&] { return secondsOf([&] { curl(curlDownload); }); });
        const int rounds = comparisonRounds();
        for (int round = 0; round < rounds; ++round) {
            upload.runRound(round % 2 == 0);
            download.runRound(round % 2 == 0);
            if (QFileInfo(downloaded).size() != QFileInfo(file).size()) {
                out << "downloaded file has the wrong size\n";
                return 1;
            }
        }
        upload.print(out, QStringLiteral("upload"), megabytes, QStringLiteral("curl"));
        out << QStringLiteral("Tesmor upload after its last byte went out: median %1 s\n").arg(median(finishing), 0, 'f', 2);
        download.print(out, QStringLiteral("download"), megabytes, QStringLiteral("curl"));
        out << QStringLiteral("Tesmor peak resident memory: %1 MiB\n").arg(peakResidentMegabytes(), 0, 'f', 1);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "failed: %s\n", error.what());
        return 1;
    }
    return 0;
}

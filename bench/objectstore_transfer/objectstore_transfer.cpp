// Uploads one local file through Tesmor's S3 or Azure client and downloads it again, printing the
// seconds, the throughput and the process's peak resident memory. Driven by
// objectstore_transfer.sh, which starts the servers and times curl beside it.
#include "storage/clients/azure/AzureClient.h"
#include "storage/clients/s3/S3Client.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>
#include <exception>
#include <memory>

using namespace tesmor;

namespace {

QString peakResidentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return QString::number(line.mid(6).trimmed().split(' ').value(0).toLongLong() / 1024.0, 'f', 1);
    }
    return QStringLiteral("?");
}

template<typename Step>
double seconds(Step step)
{
    QElapsedTimer timer;
    timer.start();
    step();
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s s3|azure FILE (endpoint and keys in TESMOR_BENCH_* variables)\n", argv[0]);
        return 2;
    }
    const QString kind = QString::fromLocal8Bit(argv[1]);
    const QString file = QString::fromLocal8Bit(argv[2]);
    StorageSite site = StorageSite::blank(kind == QLatin1String("azure") ? StorageKind::azure : StorageKind::s3);
    site.host = qEnvironmentVariable("TESMOR_BENCH_ENDPOINT");
    site.username = qEnvironmentVariable("TESMOR_BENCH_USER");
    site.secret = qEnvironmentVariable("TESMOR_BENCH_SECRET");
    site.bucket = qEnvironmentVariable("TESMOR_BENCH_BUCKET");
    const ObjectStoreOptions options{{qEnvironmentVariable("TESMOR_BENCH_CA")}};
    std::unique_ptr<StorageClient> client;
    if (site.kind == StorageKind::azure)
        client = std::make_unique<AzureClient>(site, QStringLiteral("2020-10-02"), options);
    else
        client = std::make_unique<S3Client>(site, options);

    QTextStream out(stdout);
    const double megabytes = QFileInfo(file).size() / (1024.0 * 1024.0);
    try {
        const double up = seconds([&] { client->upload(file, QStringLiteral("bench/tesmor.bin")); });
        const double down = seconds([&] { client->download(QStringLiteral("bench/tesmor.bin"), file + QStringLiteral(".down")); });
        out << QStringLiteral("tesmor upload   %1 s  %2 MiB/s\n").arg(up, 0, 'f', 2).arg(megabytes / up, 0, 'f', 1);
        out << QStringLiteral("tesmor download %1 s  %2 MiB/s\n").arg(down, 0, 'f', 2).arg(megabytes / down, 0, 'f', 1);
        out << QStringLiteral("tesmor peak RSS %1 MiB\n").arg(peakResidentMegabytes());
        if (QFileInfo(file + QStringLiteral(".down")).size() != QFileInfo(file).size()) {
            out << "downloaded file has the wrong size\n";
            return 1;
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "failed: %s\n", error.what());
        return 1;
    }
    return 0;
}

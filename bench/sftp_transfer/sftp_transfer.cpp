// Moves one large file up and down through SftpClient and through OpenSSH's sftp (batch mode)
// against the same server, in rounds that alternate which goes first, and prints the median
// throughput of each in each order, their ratio and this process's peak resident memory. Run by sftp_transfer.sh, which starts the server and sets TESMOR_BENCH_SFTP_*.
#include "storage/clients/sftp/SftpClient.h"
#include "support/TransferBench.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/resource.h>

#include <functional>

using namespace tesmor;
using namespace tesmor::bench;

namespace {

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval &time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Wall-clock time, and the client's processor time: on a busy machine the second says more.
struct Cost {
    double seconds = 0;
    double cpu = 0;
};

// `who`: RUSAGE_SELF for Tesmor's client, RUSAGE_CHILDREN for OpenSSH's.
Cost costOf(int who, const std::function<void()> &work)
{
    const double cpuBefore = cpuSeconds(who);
    QElapsedTimer timer;
    timer.start();
    work();
    return {double(timer.nsecsElapsed()) / 1e9, cpuSeconds(who) - cpuBefore};
}

struct Server {
    QString port, user, password, root;
};

// OpenSSH's client, one command in batch mode; the password comes from an askpass helper that
// reads it from the environment.
void openSshBatch(const Server &server, const QString &command, const QTemporaryDir &scratch)
{
    const QString batch = scratch.filePath(QStringLiteral("batch"));
    const QString askpass = scratch.filePath(QStringLiteral("askpass"));
    QFile batchFile(batch);
    QFile askpassFile(askpass);
    if (!batchFile.open(QIODevice::WriteOnly) || !askpassFile.open(QIODevice::WriteOnly))
        qFatal("cannot write the batch files");
    batchFile.write(command.toUtf8() + '\n');
    askpassFile.write("#!/bin/sh\nprintf '%s\\n' \"$TESMOR_BENCH_SFTP_PASS\"\n");
    askpassFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    batchFile.close();
    askpassFile.close();

    QProcess sftp;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SSH_ASKPASS"), askpass);
    environment.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
    sftp.setProcessEnvironment(environment);
    sftp.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sftp.setStandardOutputFile(QProcess::nullDevice());
    // BatchMode=no comes before -b, which would otherwise forbid asking for the password.
    sftp.start(QStringLiteral("sftp"),
               {QStringLiteral("-q"), QStringLiteral("-o"), QStringLiteral("BatchMode=no"), QStringLiteral("-b"), batch,
                QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=no"), QStringLiteral("-o"),
                QStringLiteral("UserKnownHostsFile=/dev/null"), QStringLiteral("-P"), server.port,
                server.user + QStringLiteral("@127.0.0.1")},
               QIODevice::ReadOnly);
    if (!sftp.waitForFinished(-1) || sftp.exitStatus() != QProcess::NormalExit || sftp.exitCode() != 0)
        qFatal("sftp failed: %s", qPrintable(command));
}

void requireSize(const QString &path, qint64 size)
{
    if (QFile(path).size() != size)
        qFatal("%s has %lld bytes, not %lld", qPrintable(path), QFile(path).size(), size);
}

} // namespace

int main()
{
    const auto variable = [](const char *name) {
        return requiredVariable(name, "bench/sftp_transfer/sftp_transfer.sh");
    };
    const Server server{variable("TESMOR_BENCH_SFTP_PORT"), variable("TESMOR_BENCH_SFTP_USER"),
                        variable("TESMOR_BENCH_SFTP_PASS"), variable("TESMOR_BENCH_SFTP_ROOT")};
    const qint64 megabytes = variable("TESMOR_BENCH_SFTP_MB").toLongLong();
    const qint64 bytes = megabytes << 20;
    QTemporaryDir scratch;
    const QString source = scratch.filePath(QStringLiteral("source.bin"));
    makeRandomFile(source, megabytes);

    StorageSite site = StorageSite::blank(StorageKind::sftp);
    site.host = QStringLiteral("127.0.0.1");
    site.port = server.port.toLongLong();
    site.username = server.user;
    site.secret = server.password;
    SftpOptions options;
    options.knownHosts.own = scratch.filePath(QStringLiteral("known_hosts"));
    options.knownHosts.user = scratch.filePath(QStringLiteral("user_known_hosts"));
    // Knobs for trying other pipelines; the client's defaults otherwise.
    if (const int kib = qEnvironmentVariableIntValue("TESMOR_BENCH_SFTP_CHUNK_KIB"))
        options.chunkSize = quint32(kib) * 1024;
    if (const int depth = qEnvironmentVariableIntValue("TESMOR_BENCH_SFTP_DEPTH"))
        options.requestsInFlight = depth;

    const QString openSshRemote = server.root + QStringLiteral("/openssh.bin");
    const QString tesmorRemote = server.root + QStringLiteral("/tesmor.bin");
    const QString openSshLocal = scratch.filePath(QStringLiteral("openssh.bin"));
    const QString tesmorLocal = scratch.filePath(QStringLiteral("tesmor.bin"));

    // Each side's time includes its own connection and login. The processor time of each run is
    // kept beside its wall-clock time: on a busy machine it says more.
    QList<double> openSshCpu, tesmorCpu;
    const auto timed = [](QList<double> &cpu, const Cost &cost) {
        cpu.append(cost.cpu);
        return cost.seconds;
    };
    Contest upload(
        [&] {
            const double seconds = timed(tesmorCpu, costOf(RUSAGE_SELF, [&] { SftpClient(site, options).upload(source, tesmorRemote); }));
            requireSize(tesmorRemote, bytes);
            return seconds;
        },
        [&] {
            const double seconds = timed(openSshCpu, costOf(RUSAGE_CHILDREN, [&] {
                openSshBatch(server, QStringLiteral("put \"%1\" \"%2\"").arg(source, openSshRemote), scratch);
            }));
            requireSize(openSshRemote, bytes);
            return seconds;
        });
    Contest download(
        [&] {
            const double seconds =
                timed(tesmorCpu, costOf(RUSAGE_SELF, [&] { SftpClient(site, options).download(tesmorRemote, tesmorLocal); }));
            requireSize(tesmorLocal, bytes);
            return seconds;
        },
        [&] {
            const double seconds = timed(openSshCpu, costOf(RUSAGE_CHILDREN, [&] {
                openSshBatch(server, QStringLiteral("get \"%1\" \"%2\"").arg(openSshRemote, openSshLocal), scratch);
            }));
            requireSize(openSshLocal, bytes);
            return seconds;
        });
    const int rounds = comparisonRounds();
    for (int round = 0; round < rounds; ++round) {
        upload.runRound(round % 2 == 0);
        download.runRound(round % 2 == 0);
    }
    QFile::remove(openSshRemote);
    QFile::remove(tesmorRemote);

    QTextStream out(stdout);
    out << QStringLiteral("SFTP on loopback, %1 MiB each way, medians; Tesmor: %2 requests of %3 KiB in flight\n")
               .arg(megabytes)
               .arg(options.requestsInFlight)
               .arg(options.chunkSize / 1024);
    upload.print(out, QStringLiteral("upload"), double(megabytes), QStringLiteral("OpenSSH"));
    download.print(out, QStringLiteral("download"), double(megabytes), QStringLiteral("OpenSSH"));
    out << QStringLiteral("processor time per transfer, median: OpenSSH %1 s, Tesmor %2 s\n")
               .arg(median(openSshCpu), 0, 'f', 2)
               .arg(median(tesmorCpu), 0, 'f', 2);
    out << QStringLiteral("Tesmor peak resident memory: %1 MiB (this process, 1 MiB of it the file maker's block)\n")
               .arg(peakResidentMegabytes(), 0, 'f', 1);
    return 0;
}

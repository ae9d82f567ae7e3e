#pragma once

// What the transfer benchmarks share: their settings from the environment, a large file to move
// and the process's peak resident memory.
#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QString>

#include <sys/resource.h>

namespace tesmor::bench {

// A setting the benchmark's script exports; the program stops when it is missing.
inline QString requiredVariable(const char *name, const char *script)
{
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty())
        qFatal("%s is not set: run %s", name, script);
    return value;
}

// `megabytes` MiB repeating one random MiB: cheap to make, and nothing on the way compresses it.
inline void makeRandomFile(const QString &path, qint64 megabytes)
{
    QByteArray block(1 << 20, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    for (qint64 i = 0; i < megabytes; ++i) {
        if (file.write(block) != block.size())
            qFatal("cannot write %s: %s", qPrintable(path), qPrintable(file.errorString()));
    }
}

inline double peakResidentMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

} // namespace tesmor::bench

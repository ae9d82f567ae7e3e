#pragma once

// What the transfer benchmarks share: their settings from the environment, a large file to move,
// rounds that alternate which client goes first, and the process's peak resident memory.
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QRandomGenerator>
#include <QString>
#include <QTextStream>

#include <algorithm>
#include <functional>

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

// How many rounds a comparison runs: TESMOR_BENCH_ROUNDS, at least 3 for each order (6).
inline int comparisonRounds()
{
    return std::max(6, qEnvironmentVariableIntValue("TESMOR_BENCH_ROUNDS"));
}

inline double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One transfer done by Tesmor and by a reference client, timed in rounds that alternate which of
// the two goes first: whichever runs second finds the file in the page cache, or pays for
// evicting the first one's copy, so a fixed order measures the order, not the clients.
class Contest {
public:
    // Each step does the transfer once and answers its seconds.
    Contest(std::function<double()> tesmor, std::function<double()> reference)
        : m_tesmor(std::move(tesmor)), m_reference(std::move(reference))
    {
    }

    void runRound(bool tesmorFirst)
    {
        if (tesmorFirst) {
            m_tesmorFirst.tesmor.append(m_tesmor());
            m_tesmorFirst.reference.append(m_reference());
        } else {
            m_referenceFirst.reference.append(m_reference());
            m_referenceFirst.tesmor.append(m_tesmor());
        }
    }

    // Median throughputs and their ratio (reference time over Tesmor's: above 1 Tesmor is
    // faster) for each order, then over all rounds.
    void print(QTextStream &out, const QString &direction, double megabytes, const QString &referenceName) const
    {
        const auto row = [&](const QString &order, const QList<double> &tesmor, const QList<double> &reference) {
            out << QStringLiteral("%1 %2 (%3 rounds)  Tesmor %4 MiB/s  %5 %6 MiB/s  ratio %7\n")
                       .arg(direction, -9)
                       .arg(order, -14)
                       .arg(tesmor.size())
                       .arg(megabytes / median(tesmor), 0, 'f', 1)
                       .arg(referenceName)
                       .arg(megabytes / median(reference), 0, 'f', 1)
                       .arg(median(reference) / median(tesmor), 0, 'f', 2);
        };
        row(QStringLiteral("Tesmor first"), m_tesmorFirst.tesmor, m_tesmorFirst.reference);
        row(referenceName + QStringLiteral(" first"), m_referenceFirst.tesmor, m_referenceFirst.reference);
        row(QStringLiteral("both orders"), m_tesmorFirst.tesmor + m_referenceFirst.tesmor,
            m_tesmorFirst.reference + m_referenceFirst.reference);
    }

private:
    struct Times {
        QList<double> tesmor;
        QList<double> reference;
    };
    std::function<double()> m_tesmor;
    std::function<double()> m_reference;
    Times m_tesmorFirst;
    Times m_referenceFirst;
};

inline double secondsOf(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e9;
}

inline double peakResidentMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

} // namespace tesmor::bench

/*
 * Reads the stat file whole and returns the number on its first "btime " line, or nothing when the
 * file cannot be opened or no such line holds a positive number.
 */
#include "platform/proc/ProcBootClock.h"

#include <QFile>

namespace tesmor {

ProcBootClock::ProcBootClock(QString statPath) : m_statPath(std::move(statPath)) {}

std::optional<qint64> ProcBootClock::bootTime() const
{
    QFile file(m_statPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // /proc files report size 0: read until the end rather than by size.
    const QByteArray content = file.readAll();
    for (const QByteArray &line : content.split('\n')) {
        if (!line.startsWith("btime "))
            continue;
        bool ok = false;
        // mid(6) skips "btime ", so "btime 12345" yields 12345.
        const qint64 seconds = line.mid(6).trimmed().toLongLong(&ok);
        // A malformed first btime line ends the search; later lines are not tried.
        if (!ok || seconds <= 0)
            return std::nullopt;
        return seconds;
    }
    return std::nullopt;
}

} // namespace tesmor

#pragma once

#include "platform/BootClock.h"

#include <QString>

namespace tesmor {

// The kernel's boot time: the `btime` line of /proc/stat, in whole seconds since 1970.
class ProcBootClock final : public BootClock {
public:
    explicit ProcBootClock(QString statPath = QStringLiteral("/proc/stat"));
    std::optional<qint64> bootTime() const override;

private:
    QString m_statPath;
};

} // namespace tesmor

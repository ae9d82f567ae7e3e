#include "display/ByteCount.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace tesmor {

QString formatByteCount(qint64 bytes)
{
    // Bytes below a kilobyte; kilobytes are whole numbers, megabytes carry one decimal, gigabytes
    // two.
    const QLocale locale;
    const auto format = [&](double value, int decimals, const char *unit) {
        QString number = locale.toString(value, 'f', decimals);
        if (decimals > 0) {
            const QString zeros = locale.decimalPoint() + QString(decimals, locale.zeroDigit().at(0));
            if (number.endsWith(zeros))
                number.chop(zeros.size());
        }
        return number + QLatin1Char(' ') + QLatin1String(unit);
    };
    if (bytes == 1)
        return QStringLiteral("1 byte");
    if (bytes < 1000) // "1 KB" for a 3-byte file would say it is 300 times larger
        return locale.toString(bytes) + QStringLiteral(" bytes");
    if (bytes < 999'500)
        return format(std::max(1.0, std::round(bytes / 1e3)), 0, "KB");
    if (bytes < 999'950'000)
        return format(bytes / 1e6, 1, "MB");
    return format(bytes / 1e9, 2, "GB");
}

} // namespace tesmor

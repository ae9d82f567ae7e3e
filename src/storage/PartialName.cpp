#include "storage/PartialName.h"

#include "storage/DisplayName.h"

#include <QLatin1String>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace tesmor {

namespace {

constexpr qsizetype maxFileNameBytes = 255; // NAME_MAX of Linux file systems
const QLatin1String partMarker(".part-");
constexpr int suffixDigits = 13; // a 64-bit random number in base 36

// "." + NAME (shortened to fit) + ".part-": all of a partial name but its random suffix.
QString partialStem(const QString &name)
{
    const qsizetype room = maxFileNameBytes - 1 - partMarker.size() - suffixDigits;
    QString stem = name;
    // Measured in the bytes the name is stored as (bytes kept from a server count one each).
    while (nameToServer(stem).size() > room) {
        stem.chop(1);
        if (!stem.isEmpty() && stem.back().isHighSurrogate())
            stem.chop(1); // never half of a character
    }
    return QLatin1Char('.') + stem + partMarker;
}

} // namespace

QString partialName(const QString &name)
{
    return partialStem(name) + QString::number(QRandomGenerator::global()->generate64(), 36).rightJustified(suffixDigits, QLatin1Char('0'));
}

bool isPartialNameOf(const QString &fileName, const QString &name)
{
    return isPartialName(fileName) && fileName.chopped(suffixDigits) == partialStem(name);
}

bool isPartialName(const QString &fileName)
{
    static const QRegularExpression shape(QStringLiteral("^\\..+\\.part-[0-9a-z]{%1}$").arg(suffixDigits),
                                          QRegularExpression::DotMatchesEverythingOption);
    return shape.match(fileName).hasMatch();
}

} // namespace tesmor

#include "storage/clients/ftp/FtpListingParser.h"

#include "storage/clients/ftp/FtpProtocol.h"

#include <algorithm>

namespace tesmor::ftp {

namespace {

QString childPath(const QString &folder, const QString &name)
{
    return normalizeRemotePath(folder + QLatin1Char('/') + name);
}

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x0A: // LF
    case 0x0B: // vertical tab
    case 0x0C: // form feed
    case 0x0D: // CR
    case 0x85: // next line
    case 0x2028: // line separator
    case 0x2029: // paragraph separator
        return true;
    default:
        return false;
    }
}

// White space other than line breaks, at both ends.
QString trimSpaces(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).isSpace() && !isLineBreak(text.at(begin)))
        ++begin;
    while (end > begin && text.at(end - 1).isSpace() && !isLineBreak(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// Runs of white space split, by hand: a name may keep bytes that are not UTF-8 (as lone
// surrogates), on which a regular expression refuses to match at all.
QStringList splitAtSpaces(const QString &line)
{
    QStringList fields;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= line.size(); ++i) {
        const bool space = i == line.size() || line.at(i).isSpace();
        if (space && start >= 0) {
            fields.append(line.mid(start, i - start));
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    return fields;
}

bool containsSpace(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}

qint64 sizeOrZero(const QString &text)
{
    return parseDecimal(text).value_or(0);
}

// Digits only, all of them: "0012" -> 12; anything else -> -1.
int digits(QStringView text)
{
    if (text.isEmpty() || text.size() > 9)
        return -1;
    int value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

std::optional<QDateTime> validDate(int year, int month, int day, int hour, int minute, int second)
{
    const QDateTime time(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
    if (!time.isValid())
        return std::nullopt;
    return time;
}

// MLSD's "modify" fact: YYYYMMDDHHMMSS, in UTC, with an optional fraction that is dropped.
std::optional<QDateTime> parseModifyFact(const QString &text)
{
    const qsizetype fraction = text.indexOf(QLatin1Char('.'));
    const QStringView value = QStringView(text).left(fraction < 0 ? text.size() : fraction);
    if (value.size() != 14)
        return std::nullopt;
    const auto field = [&](qsizetype at, qsizetype length) { return digits(value.mid(at, length)); };
    const int parts[] = {field(0, 4), field(4, 2), field(6, 2), field(8, 2), field(10, 2), field(12, 2)};
    if (std::any_of(std::begin(parts), std::end(parts), [](int part) { return part < 0; }))
        return std::nullopt;
    return validDate(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]);
}

// "ls -l" dates: "Jan 1 12:00" (within the last half year, its year left out) or "Jan 1 2023".
// Servers give their local time without a zone; it is read as UTC.
std::optional<QDateTime> parseUnixDate(const QString &monthName, const QString &dayText, const QString &yearOrTime,
                                       const QDateTime &now)
{
    static const char *const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    const auto month = std::find_if(std::begin(months), std::end(months), [&](const char *name) {
        return monthName.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    });
    const int day = digits(dayText);
    if (month == std::end(months) || day < 0)
        return std::nullopt;
    const int monthNumber = int(month - std::begin(months)) + 1;
    const qsizetype colon = yearOrTime.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        const int year = digits(yearOrTime);
        return year < 1000 ? std::nullopt : validDate(year, monthNumber, day, 0, 0, 0);
    }
    const int hour = digits(QStringView(yearOrTime).left(colon));
    const int minute = digits(QStringView(yearOrTime).mid(colon + 1));
    if (hour < 0 || minute < 0)
        return std::nullopt;
    // The year left out is the one that puts the date no later than tomorrow (clocks differ).
    std::optional<QDateTime> time = validDate(now.date().year(), monthNumber, day, hour, minute, 0);
    if (!time || *time > now.addDays(1))
        time = validDate(now.date().year() - 1, monthNumber, day, hour, minute, 0);
    return time;
}

} // namespace

std::optional<RemoteItem> itemFromFacts(const QString &name, const QHash<QString, QString> &facts,
                                        const QString &folder)
{
    if (name.isEmpty())
        return std::nullopt;
    const QString type = facts.value(QStringLiteral("type"), QStringLiteral("file"));
    if (type == QLatin1String("cdir") || type == QLatin1String("pdir"))
        return std::nullopt;
    RemoteItem item;
    item.name = name;
    item.path = childPath(folder, name);
    item.isDir = type == QLatin1String("dir");
    item.size = sizeOrZero(facts.value(QStringLiteral("size")));
    item.modified = parseModifyFact(facts.value(QStringLiteral("modify")));
    return item;
}

std::optional<RemoteItem> parseMlsdLine(const QString &line, const QString &folder)
{
    if (!line.contains(QLatin1Char(';')))
        return std::nullopt;
    QString name;
    QStringList factPieces;
    const qsizetype separator = line.indexOf(QLatin1String("; "));
    if (separator >= 0) {
        name = trimSpaces(line.mid(separator + 2));
        factPieces = line.left(separator).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    } else {
        factPieces = line.split(QLatin1Char(';'));
        if (factPieces.size() < 2)
            return std::nullopt;
        name = factPieces.takeLast();
    }
    // Facts hold no white space (RFC 3659); a line whose "facts" do is another kind of line,
    // such as a Unix line of a name with ";" in it.
    QHash<QString, QString> facts;
    for (const QString &piece : factPieces) {
        if (containsSpace(piece))
            return std::nullopt;
        const qsizetype equals = piece.indexOf(QLatin1Char('='));
        if (equals <= 0 || equals == piece.size() - 1)
            continue;
        const QString factName = piece.left(equals).toLower();
        // A repeated fact keeps its first value.
        if (!facts.contains(factName))
            facts.insert(factName, piece.mid(equals + 1));
    }
    if (facts.isEmpty())
        return std::nullopt;
    return itemFromFacts(name, facts, folder);
}

std::optional<RemoteItem> parseUnixLine(const QString &line, const QString &folder, const QDateTime &now)
{
    const QStringList fields = splitAtSpaces(line);
    if (fields.size() < 9)
        return std::nullopt;
    const QString name = fields.mid(8).join(QLatin1Char(' '));
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return std::nullopt;
    RemoteItem item;
    item.name = name;
    item.path = childPath(folder, name);
    item.isDir = fields.at(0).startsWith(QLatin1Char('d'));
    item.size = sizeOrZero(fields.at(4));
    item.modified = parseUnixDate(fields.at(5), fields.at(6), fields.at(7), now);
    return item;
}

QList<RemoteItem> parseListing(const QString &text, const QString &folder, const QDateTime &now)
{
    QList<RemoteItem> items;
    qsizetype lineStart = 0;
    const auto readLine = [&](qsizetype end) {
        const QString line = text.mid(lineStart, end - lineStart).trimmed();
        if (line.isEmpty())
            return;
        std::optional<RemoteItem> item = parseMlsdLine(line, folder);
        if (!item)
            item = parseUnixLine(line, folder, now);
        if (item && item->name != QLatin1String(".") && item->name != QLatin1String(".."))
            items.append(*item);
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isLineBreak(text.at(i))) {
            readLine(i);
            lineStart = i + 1;
        }
    }
    readLine(text.size());
    sortForListing(items);
    return items;
}

} // namespace tesmor::ftp

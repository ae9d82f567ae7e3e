#include "storage/clients/ftp/FtpListingParser.h"

#include "storage/DisplayName.h"
#include "storage/clients/ftp/FtpProtocol.h"

#include <algorithm>

namespace tesmor::ftp {

namespace {

// The length of the line end at `at` (LF, VT, FF, CR, and NEL, LS, PS in UTF-8), 0 for none, -1
// when the bytes end in what may be the start of one.
qsizetype lineBreakAt(QByteArrayView bytes, qsizetype at)
{
    const uchar byte = uchar(bytes[at]);
    if (byte >= 0x0A && byte <= 0x0D)
        return 1;
    if (byte != 0xC2 && byte != 0xE2)
        return 0;
    const qsizetype left = bytes.size() - at;
    if (byte == 0xC2)
        return left < 2 ? -1 : (uchar(bytes[at + 1]) == 0x85 ? 2 : 0);
    if (left < 2)
        return -1;
    if (uchar(bytes[at + 1]) != 0x80)
        return 0;
    if (left < 3)
        return -1;
    const uchar last = uchar(bytes[at + 2]);
    return last == 0xA8 || last == 0xA9 ? 3 : 0;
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
QStringView trimSpaces(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).isSpace() && !isLineBreak(text.at(begin)))
        ++begin;
    while (end > begin && text.at(end - 1).isSpace() && !isLineBreak(text.at(end - 1)))
        --end;
    return text.sliced(begin, end - begin);
}

// The next run of non-space characters at or after `from` (split by hand: a name may keep bytes
// that are not UTF-8, as lone surrogates, on which a regular expression refuses to match at all).
// Empty at the end of the line; `from` moves past it.
QStringView nextField(QStringView line, qsizetype &from)
{
    while (from < line.size() && line.at(from).isSpace())
        ++from;
    const qsizetype start = from;
    while (from < line.size() && !line.at(from).isSpace())
        ++from;
    return line.sliced(start, from - start);
}

bool containsSpace(QStringView text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}

qint64 sizeOrZero(QStringView text)
{
    return parseDecimal(text).value_or(0);
}

// Digits of `base` (10 or 8) only, all of them: "0012" -> 12; anything else -> -1.
int digits(QStringView text, int base = 10)
{
    if (text.isEmpty() || text.size() > 9)
        return -1;
    int value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c.unicode() >= '0' + base)
            return -1;
        value = value * base + (c.unicode() - '0');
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
std::optional<QDateTime> parseModifyFact(QStringView text)
{
    const qsizetype fraction = text.indexOf(QLatin1Char('.'));
    const QStringView value = text.left(fraction < 0 ? text.size() : fraction);
    if (value.size() != 14)
        return std::nullopt;
    const auto field = [&](qsizetype at, qsizetype length) { return digits(value.mid(at, length)); };
    const int parts[] = {field(0, 4), field(4, 2), field(6, 2), field(8, 2), field(10, 2), field(12, 2)};
    if (std::any_of(std::begin(parts), std::end(parts), [](int part) { return part < 0; }))
        return std::nullopt;
    return validDate(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]);
}

// MLSD's "unix.mode" fact: octal digits ("0644", "755"); -1 for anything else.
int parseOctalMode(QStringView text)
{
    const int mode = text.size() <= 5 ? digits(text, 8) : -1;
    return mode < 0 ? -1 : mode & 07777;
}

// "ls -l" dates: "Jan 1 12:00" (within the last half year, its year left out) or "Jan 1 2023".
// Servers give their local time without a zone; it is read as UTC.
std::optional<QDateTime> parseUnixDate(QStringView monthName, QStringView dayText, QStringView yearOrTime,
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
    const int hour = digits(yearOrTime.left(colon));
    const int minute = digits(yearOrTime.mid(colon + 1));
    if (hour < 0 || minute < 0)
        return std::nullopt;
    // The year left out is the one that puts the date no later than tomorrow (clocks differ).
    std::optional<QDateTime> time = validDate(now.date().year(), monthNumber, day, hour, minute, 0);
    if (!time || *time > now.addDays(1))
        time = validDate(now.date().year() - 1, monthNumber, day, hour, minute, 0);
    return time;
}

// The facts an item is made of; the first of a repeated fact counts.
struct Facts {
    bool any = false;
    std::optional<QStringView> type;
    std::optional<QStringView> size;
    std::optional<QStringView> modify;
    std::optional<QStringView> unixMode;
};

// Reads "name=value" pieces separated by ";"; false when one holds white space: facts hold none
// (RFC 3659), so such a line is another kind of line, such as a Unix line of a name with ";".
bool readFacts(QStringView text, Facts &facts)
{
    for (const QStringView piece : text.tokenize(QLatin1Char(';'))) {
        if (containsSpace(piece))
            return false;
        const qsizetype equals = piece.indexOf(QLatin1Char('='));
        if (equals <= 0 || equals == piece.size() - 1)
            continue;
        facts.any = true;
        const QStringView name = piece.left(equals);
        const QStringView value = piece.sliced(equals + 1);
        for (auto [known, slot] : {std::pair{"type", &facts.type}, std::pair{"size", &facts.size},
                                   std::pair{"modify", &facts.modify}, std::pair{"unix.mode", &facts.unixMode}}) {
            if (!*slot && name.compare(QLatin1String(known), Qt::CaseInsensitive) == 0)
                *slot = value;
        }
    }
    return true;
}

// The item of one line, its path left for the caller.
std::optional<RemoteItem> mlsdItem(QStringView line)
{
    if (!line.contains(QLatin1Char(';')))
        return std::nullopt;
    QStringView name;
    QStringView factText;
    const qsizetype separator = line.indexOf(QLatin1String("; "));
    if (separator >= 0) {
        name = trimSpaces(line.sliced(separator + 2));
        factText = line.left(separator);
    } else {
        const qsizetype last = line.lastIndexOf(QLatin1Char(';'));
        name = line.sliced(last + 1);
        factText = line.left(last);
    }
    Facts facts;
    if (!readFacts(factText, facts) || !facts.any || name.isEmpty())
        return std::nullopt;
    const QStringView type = facts.type.value_or(u"file");
    if (type == QLatin1String("cdir") || type == QLatin1String("pdir"))
        return std::nullopt;
    RemoteItem item;
    item.name = name.toString();
    item.isDir = type == QLatin1String("dir");
    item.size = facts.size ? sizeOrZero(*facts.size) : 0;
    item.modified = facts.modify ? parseModifyFact(*facts.modify) : std::nullopt;
    item.mode = facts.unixMode ? parseOctalMode(*facts.unixMode) : -1;
    return item;
}

std::optional<RemoteItem> unixItem(QStringView line, const QDateTime &now)
{
    QStringView fields[8];
    qsizetype at = 0;
    for (QStringView &field : fields) {
        field = nextField(line, at);
        if (field.isEmpty())
            return std::nullopt;
    }
    // The name is the rest, its runs of white space each folded into one space.
    QString name;
    for (QStringView part = nextField(line, at); !part.isEmpty(); part = nextField(line, at)) {
        if (!name.isEmpty())
            name += QLatin1Char(' ');
        name += part;
    }
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return std::nullopt;
    RemoteItem item;
    item.name = std::move(name);
    item.isDir = fields[0].startsWith(QLatin1Char('d'));
    item.size = sizeOrZero(fields[4]);
    item.modified = parseUnixDate(fields[5], fields[6], fields[7], now);
    item.mode = permissionBits(fields[0]);
    return item;
}

} // namespace

// Joining is enough unless the name holds a separator: a listing's names rarely do, and
// normalising every path would cost more than reading the line did.
ItemPaths::ItemPaths(const QString &folder)
    : m_folder(folder)
    , m_prefix(normalizeRemotePath(folder))
{
    if (!m_prefix.endsWith(QLatin1Char('/')))
        m_prefix += QLatin1Char('/');
}

QString ItemPaths::child(const QString &name) const
{
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return normalizeRemotePath(m_folder + QLatin1Char('/') + name);
    return m_prefix + name;
}

std::optional<RemoteItem> withPath(std::optional<RemoteItem> item, const QString &folder)
{
    if (item)
        item->path = ItemPaths(folder).child(item->name);
    return item;
}

ListingReader::ListingReader(const QString &folder, const QDateTime &now)
    : m_paths(folder)
    , m_now(now)
{
}

void ListingReader::add(QByteArrayView bytes)
{
    m_pending.append(bytes);
    qsizetype lineStart = 0;
    qsizetype at = m_scanned;
    while (at < m_pending.size()) {
        const qsizetype breakLength = lineBreakAt(m_pending, at);
        if (breakLength < 0)
            break; // the rest of a line end is still to come
        if (breakLength == 0) {
            ++at;
            continue;
        }
        readLine(QByteArrayView(m_pending).sliced(lineStart, at - lineStart));
        at += breakLength;
        lineStart = at;
    }
    m_pending.remove(0, lineStart);
    m_scanned = at - lineStart;
}

QList<RemoteItem> ListingReader::finish()
{
    readLine(m_pending);
    m_pending = QByteArray();
    m_scanned = 0;
    QList<RemoteItem> items;
    items.reserve(qsizetype(m_entries.size()));
    qsizetype nameStart = 0;
    for (const Entry &entry : m_entries) {
        RemoteItem &item = items.emplace_back();
        item.name = m_names.sliced(nameStart, entry.nameEnd - nameStart);
        item.path = m_paths.child(item.name);
        item.isDir = entry.isDir;
        item.size = entry.size;
        if (entry.hasModified)
            item.modified = QDateTime::fromMSecsSinceEpoch(entry.modified, Qt::UTC);
        item.mode = entry.mode;
        nameStart = entry.nameEnd;
    }
    m_entries = {};
    m_names = QString();
    sortForListing(items);
    return items;
}

void ListingReader::readLine(QByteArrayView bytes)
{
    const QString line = nameFromServer(bytes).trimmed();
    if (line.isEmpty())
        return;
    std::optional<RemoteItem> item = mlsdItem(line);
    if (!item)
        item = unixItem(line, m_now);
    if (!item || item->name == QLatin1String(".") || item->name == QLatin1String(".."))
        return;
    m_names += item->name;
    m_entries.push_back({item->size, item->modified ? item->modified->toMSecsSinceEpoch() : 0,
                         quint32(m_names.size()), qint16(item->mode), item->isDir, item->modified.has_value()});
}

QList<RemoteItem> parseListing(const QString &text, const QString &folder, const QDateTime &now)
{
    ListingReader reader(folder, now);
    reader.add(nameToServer(text));
    return reader.finish();
}

std::optional<RemoteItem> parseMlsdLine(const QString &line, const QString &folder)
{
    return withPath(mlsdItem(line), folder);
}

std::optional<RemoteItem> parseUnixLine(const QString &line, const QString &folder, const QDateTime &now)
{
    return withPath(unixItem(line, now), folder);
}

} // namespace tesmor::ftp

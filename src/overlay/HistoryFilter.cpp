#include "overlay/HistoryFilter.h"

#include <QByteArrayView>
#include <QRegularExpression>
#include <QtEndian>
#include <QSet>
#include <QStringView>

#include <algorithm>
#include <cstring>

namespace tesmor {

namespace {

// Folding a record costs a few passes over its text; counted against the budget with this weight
// relative to one scan.
constexpr qint64 foldWeight = 4;

bool isAscii(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// One code point with case and diacritics folded: its full canonical decomposition without the
// combining marks, case folded.
QString foldCodePoint(char32_t codePoint)
{
    if (QChar::decompositionTag(codePoint) == QChar::Canonical) {
        QString parts;
        for (char32_t part : QChar::decomposition(codePoint).toUcs4())
            parts += foldCodePoint(part);
        return parts;
    }
    if (QChar::category(codePoint) == QChar::Mark_NonSpacing)
        return {};
    const char32_t folded = QChar::toCaseFolded(codePoint);
    return QString::fromUcs4(&folded, 1);
}

// Folds code point by code point (a query that grows by a letter folds to a longer string with
// the same beginning); a text uses few distinct letters, so each is worked out once.
QString fold(const QString &text)
{
    if (isAscii(text))
        return text.toLower();
    QHash<char32_t, QString> known;
    QString folded;
    folded.reserve(text.size());
    for (char32_t codePoint : text.toUcs4()) {
        if (codePoint < 0x80) {
            folded += QChar(codePoint).toLower();
            continue;
        }
        auto found = known.constFind(codePoint);
        if (found == known.cend())
            found = known.insert(codePoint, foldCodePoint(codePoint));
        folded += *found;
    }
    return folded;
}

bool contains(QByteArrayView haystack, qsizetype from, QByteArrayView needle, qsizetype *found)
{
    if (from >= haystack.size())
        return false;
    const char *start = haystack.data() + from;
    const size_t length = size_t(haystack.size() - from);
    const void *hit = needle.size() == 1 ? std::memchr(start, needle.front(), length)
                                         : memmem(start, length, needle.data(), size_t(needle.size()));
    if (!hit)
        return false;
    *found = static_cast<const char *>(hit) - haystack.data();
    return true;
}

// The same for one lower-case ASCII letter, matching either case; eight bytes at a time.
bool containsEitherCase(QByteArrayView haystack, qsizetype from, char letter, qsizetype *found)
{
    constexpr quint64 ones = 0x0101010101010101ULL;
    const quint64 pattern = ones * uchar(letter);
    const char *data = haystack.data();
    qsizetype at = from;
    for (; at + 8 <= haystack.size(); at += 8) {
        quint64 word = 0;
        std::memcpy(&word, data + at, sizeof word);
        // Setting bit 5 lowers an upper-case letter and makes no other byte a letter; a byte equal
        // to `letter` becomes 0, and the lowest byte flagged as 0 is always a true one.
        const quint64 x = (qFromLittleEndian(word) | (ones * 0x20)) ^ pattern;
        if (const quint64 zero = (x - ones) & ~x & (ones * 0x80)) {
            *found = at + qCountTrailingZeroBits(zero) / 8;
            return true;
        }
    }
    for (; at < haystack.size(); ++at) {
        if ((data[at] | 0x20) == letter) {
            *found = at;
            return true;
        }
    }
    return false;
}

// Whether `needle` occurs in the folded title or in the folded text.
bool inTitleOrText(const SearchText &text, const QByteArray &needle)
{
    qsizetype found = 0;
    return !needle.isEmpty()
        && (contains(QByteArrayView(text.foldedHead).first(text.titleEnd), 0, needle, &found)
            || contains(text.foldedText, 0, needle, &found));
}

// Whether `needle` occurs anywhere in the folded search text, across the head's end too.
bool inSearchText(const SearchText &text, const QByteArray &needle)
{
    qsizetype found = 0;
    if (contains(text.foldedHead, 0, needle, &found) || contains(text.foldedText, 0, needle, &found))
        return true;
    const qsizetype reach = needle.size() - 1;
    const QByteArray seam = text.foldedHead.last(std::min(reach, text.foldedHead.size()))
        + text.foldedText.first(std::min(reach, text.foldedText.size()));
    return contains(seam, 0, needle, &found);
}

// `title` folded code point by code point, with the title's range of each folded character.
struct FoldedTitle {
    QString text;
    QList<TextRange> origin;

    explicit FoldedTitle(const QString &title)
    {
        for (qsizetype i = 0; i < title.size();) {
            const bool pair = QChar::isHighSurrogate(title.at(i).unicode()) && i + 1 < title.size()
                && QChar::isLowSurrogate(title.at(i + 1).unicode());
            const char32_t codePoint = pair ? QChar::surrogateToUcs4(title.at(i), title.at(i + 1)) : title.at(i).unicode();
            const qsizetype width = pair ? 2 : 1;
            const QString folded = foldCodePoint(codePoint);
            text += folded;
            for (qsizetype k = 0; k < folded.size(); ++k)
                origin.append({i, width});
            i += width;
        }
    }

    // The title's range of the folded characters [from, from + length).
    TextRange rangeOf(qsizetype from, qsizetype length) const
    {
        const qsizetype start = origin.at(from).start;
        const TextRange &last = origin.at(from + length - 1);
        return {start, last.start + last.length - start};
    }
};

} // namespace

QList<TextRange> matchedRanges(const QString &title, const QString &query)
{
    const QString trimmed = query.trimmed();
    const FoldedTitle folded(title);
    const QString whole = fold(trimmed);
    if (trimmed.isEmpty() || whole.isEmpty())
        return {};
    if (const qsizetype at = folded.text.indexOf(whole); at >= 0)
        return {folded.rangeOf(at, whole.size())};

    QList<TextRange> ranges;
    for (const QString &word : trimmed.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        const QString foldedWord = fold(word);
        if (const qsizetype at = foldedWord.isEmpty() ? -1 : folded.text.indexOf(foldedWord); at >= 0)
            ranges.append(folded.rangeOf(at, foldedWord.size()));
    }
    if (!ranges.isEmpty()) {
        std::sort(ranges.begin(), ranges.end(), [](const TextRange &a, const TextRange &b) { return a.start < b.start; });
        return ranges;
    }

    // Letters in order: each one folded, found after the one before.
    qsizetype position = 0;
    for (char32_t codePoint : trimmed.toUcs4()) {
        if (QChar::isSpace(codePoint))
            continue;
        const QString letter = foldCodePoint(QChar::toLower(codePoint));
        const qsizetype at = letter.isEmpty() ? -1 : folded.text.indexOf(letter, position);
        if (at < 0)
            return {};
        const TextRange range = folded.rangeOf(at, letter.size());
        if (!ranges.isEmpty() && ranges.last().start + ranges.last().length >= range.start)
            ranges.last().length = std::max(ranges.last().length, range.start + range.length - ranges.last().start);
        else
            ranges.append(range);
        position = at + letter.size();
    }
    return ranges;
}

HistoryFilter::Needle HistoryFilter::Needle::from(const QString &query)
{
    Needle needle;
    needle.trimmed = query.trimmed();
    needle.folded = fold(needle.trimmed).toUtf8();
    for (const QString &word : needle.trimmed.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        needle.words.append(fold(word).toUtf8());
    const QString lower = needle.trimmed.toLower();
    for (char32_t codePoint : lower.toUcs4()) {
        if (!QChar::isSpace(codePoint))
            needle.letters.append(QString::fromUcs4(&codePoint, 1).toUtf8());
    }
    return needle;
}

namespace {

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
}

// Whether `lower` is `text` with its ASCII letters lowered and nothing else changed.
bool lowersOnlyAscii(const QByteArray &text, const QByteArray &lower)
{
    if (text.size() != lower.size())
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (asciiLower(text[i]) != lower[i])
            return false;
    }
    return true;
}

} // namespace

SearchText SearchText::of(const HistoryItem &item)
{
    SearchText text;
    text.title = item.displayTitle();
    // The blob ends with the record's text; folding and lowering go code point by code point, so
    // the head (title, application name and id) and the text can each be worked on its own.
    const QString blob = item.searchBlob();
    const QString own = item.textString();
    const QStringView head = QStringView(blob).first(blob.size() - own.size());
    text.lowerHead = head.toString().toLower().toUtf8();
    text.lowerHead.squeeze();
    text.titleEnd = fold(text.title).toUtf8().size();
    text.foldedHead = fold(head.toString()).toUtf8();
    text.foldedHead.squeeze();
    text.text = item.text.value_or(ClipText());
    QByteArray foldedText = fold(own).toUtf8();
    // Text that folding leaves as it is, as lower-case ASCII, is not held twice.
    if (foldedText == text.text.utf8()) {
        text.foldedText = text.text.utf8();
    } else {
        foldedText.squeeze();
        text.foldedText = foldedText;
    }
    QByteArray lower = own.toLower().toUtf8();
    if (lowersOnlyAscii(text.text.utf8(), lower)) {
        text.lowered = Lowered::ownText;
    } else if (lower == text.foldedText) {
        text.lowered = Lowered::folded;
    } else {
        text.lowered = Lowered::held;
        lower.squeeze();
        text.lowerText = std::move(lower);
    }
    return text;
}

qint64 SearchText::held() const
{
    const bool sharesText = foldedText.constData() == text.utf8().constData();
    return foldedHead.size() + lowerHead.size() + lowerText.size() + (sharesText ? 0 : foldedText.size());
}

qint64 SearchText::scanned() const
{
    // The folded form whole, and the lower-cased one wherever it is read from.
    return 2 * (foldedHead.size() + foldedText.size());
}

namespace {

// Whether the query's letters occur in the lower-cased search text in the query's order.
bool lettersInOrder(const SearchText &text, const QList<QByteArray> &letters)
{
    QByteArrayView lowerText = text.lowerText;
    if (text.lowered == SearchText::Lowered::ownText)
        lowerText = text.text.utf8();
    else if (text.lowered == SearchText::Lowered::folded)
        lowerText = text.foldedText;
    const bool eitherCase = text.lowered == SearchText::Lowered::ownText;
    // A letter is one code point and the head ends between two, so none lies across the border.
    bool inHead = true;
    qsizetype position = 0;
    for (const QByteArray &letter : letters) {
        qsizetype found = 0;
        if (inHead) {
            if (contains(text.lowerHead, position, letter, &found)) {
                position = found + letter.size();
                continue;
            }
            inHead = false;
            position = 0;
        }
        const bool asciiLetter = letter.size() == 1 && letter.front() >= 'a' && letter.front() <= 'z';
        const bool hit = eitherCase && asciiLetter ? containsEitherCase(lowerText, position, letter.front(), &found)
                                                   : contains(lowerText, position, letter, &found);
        if (!hit)
            return false;
        position = found + letter.size();
    }
    return true;
}

} // namespace

HistoryFilter::Tier HistoryFilter::test(const SearchText &text, const Needle &needle, Tier best)
{
    // The query as one run in the title or the text ranks first.
    if (best <= 1 && inTitleOrText(text, needle.folded))
        return 1;
    // Which records are shown is unchanged: the letters in order, or the query as a run anywhere
    // in the search text (the application's name included).
    // A query made only of combining marks folds to nothing, and nothing is not a match.
    if (!lettersInOrder(text, needle.letters) && (needle.folded.isEmpty() || !inSearchText(text, needle.folded)))
        return noMatch;
    // One word is the whole query: the second tier would repeat the first.
    const bool everyWord = best <= 2 && needle.words.size() > 1
        && std::all_of(needle.words.cbegin(), needle.words.cend(), [&](const QByteArray &word) {
               return inTitleOrText(text, word);
           });
    return everyWord ? 2 : 3;
}

void HistoryFilter::start(const QList<HistoryItem> &items, const QString &query)
{
    m_items = items;
    m_needle = Needle::from(query);
    m_result.clear();
    for (QList<HistoryItem> &tier : m_tiers)
        tier.clear();
    m_next = 0;
    if (m_needle.trimmed.isEmpty()) {
        m_result = m_items;
        m_next = m_items.size();
    }
}

bool HistoryFilter::advance(qint64 budget)
{
    qint64 spent = 0;
    while (m_next < m_items.size() && spent < budget) {
        const HistoryItem &item = m_items.at(m_next++);
        auto entry = m_entries.find(item.id);
        if (entry == m_entries.end()) {
            entry = m_entries.insert(item.id, Entry{SearchText::of(item), {}, noMatch});
            spent += foldWeight * entry->text.scanned();
        }
        Tier tier = noMatch;
        const bool extended = !entry->lastQuery.isEmpty() && m_needle.trimmed.startsWith(entry->lastQuery);
        if (entry->lastQuery == m_needle.trimmed) {
            tier = entry->lastTier;
        } else if (extended && entry->lastTier == noMatch) {
            // Every test only gets harder as the query grows, so a record also never climbs a tier.
            tier = noMatch;
        } else {
            tier = test(entry->text, m_needle, extended ? entry->lastTier : 1);
            spent += entry->text.scanned();
        }
        entry->lastQuery = m_needle.trimmed;
        entry->lastTier = tier;
        if (tier != noMatch)
            m_tiers[tier - 1].append(item);
    }
    if (!isFinished())
        return false;
    if (!m_needle.trimmed.isEmpty()) {
        m_result.clear();
        for (QList<HistoryItem> &tier : m_tiers)
            m_result.append(std::exchange(tier, {}));
    }
    return true;
}

QList<HistoryItem> HistoryFilter::withoutSearchText(const QList<HistoryItem> &items) const
{
    QList<HistoryItem> missing;
    for (const HistoryItem &item : items) {
        if (!m_entries.contains(item.id))
            missing.append(item);
    }
    return missing;
}

void HistoryFilter::learn(const QUuid &id, const SearchText &text)
{
    m_entries.insert(id, Entry{text, {}, noMatch});
}

QString HistoryFilter::titleOf(const HistoryItem &item) const
{
    const auto entry = m_entries.constFind(item.id);
    return entry != m_entries.cend() ? entry->text.title : item.displayTitle();
}

void HistoryFilter::forgetAllBut(const QList<HistoryItem> &items)
{
    QSet<QUuid> kept;
    for (const HistoryItem &item : items)
        kept.insert(item.id);
    m_entries.removeIf([&](const auto &entry) { return !kept.contains(entry.key()); });
}

} // namespace tesmor

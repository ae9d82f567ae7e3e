#include "overlay/HistoryFilter.h"

#include <QSet>
#include <QStringView>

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

bool contains(const QByteArray &haystack, qsizetype from, const QByteArray &needle, qsizetype *found)
{
    const char *start = haystack.constData() + from;
    const size_t length = size_t(haystack.size() - from);
    const void *hit = needle.size() == 1 ? std::memchr(start, needle.front(), length)
                                         : memmem(start, length, needle.constData(), size_t(needle.size()));
    if (!hit)
        return false;
    *found = static_cast<const char *>(hit) - haystack.constData();
    return true;
}

} // namespace

HistoryFilter::Needle HistoryFilter::Needle::from(const QString &query)
{
    Needle needle;
    needle.trimmed = query.trimmed();
    needle.folded = fold(needle.trimmed).toUtf8();
    const QString lower = needle.trimmed.toLower();
    for (char32_t codePoint : lower.toUcs4()) {
        if (!QChar::isSpace(codePoint))
            needle.letters.append(QString::fromUcs4(&codePoint, 1).toUtf8());
    }
    return needle;
}

SearchText SearchText::of(const HistoryItem &item)
{
    const QString blob = item.searchBlob();
    const QString lower = blob.toLower();
    const QString folded = fold(blob);
    SearchText text;
    text.title = item.displayTitle();
    text.lower = lower.toUtf8();
    text.folded = folded == lower ? text.lower : folded.toUtf8();
    return text;
}

qint64 SearchText::size() const
{
    const bool shared = folded.constData() == lower.constData();
    return folded.size() + (shared ? 0 : lower.size());
}

bool HistoryFilter::test(const SearchText &text, const Needle &needle)
{
    // Letters in order first: on ordinary text it usually succeeds after a short scan.
    qsizetype position = 0;
    bool inOrder = true;
    for (const QByteArray &letter : needle.letters) {
        qsizetype found = 0;
        if (!contains(text.lower, position, letter, &found)) {
            inOrder = false;
            break;
        }
        position = found + letter.size();
    }
    if (inOrder)
        return true;
    // A query made only of combining marks folds to nothing, and nothing is not a match.
    qsizetype found = 0;
    return !needle.folded.isEmpty() && contains(text.folded, 0, needle.folded, &found);
}

void HistoryFilter::start(const QList<HistoryItem> &items, const QString &query)
{
    m_items = items;
    m_needle = Needle::from(query);
    m_result.clear();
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
            entry = m_entries.insert(item.id, Entry{SearchText::of(item), {}, false});
            spent += foldWeight * entry->text.size();
        }
        bool matched = false;
        if (entry->lastQuery == m_needle.trimmed) {
            matched = entry->lastMatched;
        } else if (!entry->lastMatched && !entry->lastQuery.isEmpty() && m_needle.trimmed.startsWith(entry->lastQuery)) {
            // Both tests only get harder as the query grows.
            matched = false;
        } else {
            matched = test(entry->text, m_needle);
            spent += entry->text.size();
        }
        entry->lastQuery = m_needle.trimmed;
        entry->lastMatched = matched;
        if (matched)
            m_result.append(item);
    }
    return isFinished();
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
    m_entries.insert(id, Entry{text, {}, false});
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

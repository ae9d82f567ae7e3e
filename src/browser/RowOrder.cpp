/*
 * Orders and filters one folder's entries for display. setEntries() stores a compact Key per
 * entry, ranks the names once, and keeps every case-folded name end to end in one string. resort()
 * builds m_sorted, a permutation of entry indexes, and refilter() derives m_rows from it under the
 * filter text and the hidden-files switch. A change of sort, filter or switch redoes only the
 * steps it affects.
 */
#include "browser/RowOrder.h"

#include <QCollator>

#include <algorithm>
#include <limits>

namespace tesmor {

namespace {

QCollator naturalOrder()
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Numeric mode compares runs of digits by value, so "file2" sorts before "file10".
    collator.setNumericMode(true);
    return collator;
}

QString naturalKey(QStringView folded)
{
    QString key;
    key.reserve(folded.size() + 4);
    for (qsizetype i = 0; i < folded.size();) {
        if (!folded[i].isDigit() || folded[i].digitValue() < 0) {
            key.append(folded[i++]);
            continue;
        }
        // Leading zeros are skipped only while another digit follows, so "0" stays "0".
        while (i + 1 < folded.size() && folded[i] == QLatin1Char('0') && folded[i + 1].isDigit())
            ++i; // "007" is 7
        qsizetype end = i;
        while (end < folded.size() && folded[end].isDigit() && folded[end].digitValue() >= 0)
            ++end;
        // Below every printable character: a number sorts before punctuation and letters.
        key.append(QChar(char16_t(1 + std::min<qsizetype>(end - i, 30))));
        // Each digit is written as its ASCII value, so digits of other scripts compare like ASCII
        // ones. "file10" becomes "file", a mark of 3, then "10"; "file2" becomes "file", a mark of
        // 2, then "2", and so sorts first.
        for (; i < end; ++i)
            key.append(QChar(char16_t(u'0' + folded[i].digitValue())));
    }
    return key;
}

// Each entry's place among the names in the keys' order; equal names share one.
template<typename NameKey>
std::vector<qint32> ranksOf(const std::vector<NameKey> &keys)
{
    // Entry indexes are sorted by key, then each takes a dense rank that rises only where a key
    // differs from the one before: keys b, a, b give ranks 1, 0, 1.
    std::vector<qint32> byName(keys.size());
    for (size_t i = 0; i < byName.size(); ++i)
        byName[i] = qint32(i);
    std::sort(byName.begin(), byName.end(), [&](qint32 a, qint32 b) { return keys[size_t(a)].compare(keys[size_t(b)]) < 0; });
    std::vector<qint32> ranks(keys.size());
    qint32 rank = 0;
    for (size_t i = 0; i < byName.size(); ++i) {
        if (i > 0 && keys[size_t(byName[i - 1])].compare(keys[size_t(byName[i])]) != 0)
            ++rank;
        ranks[size_t(byName[i])] = rank;
    }
    return ranks;
}

} // namespace

RowOrder::RowOrder() = default;

void RowOrder::setEntries(const QList<Entry> &entries)
{
    m_keys.clear();
    m_keys.reserve(size_t(entries.size()));
    m_foldedNames.clear();
    m_nameEnds.clear();
    m_nameEnds.reserve(size_t(entries.size()));
    for (const Entry &entry : entries) {
        // A missing modified time becomes the smallest qint64, so it sorts as oldest; nameRank is
        // filled in by rankNames().
        m_keys.push_back(Key{entry.size,
                             entry.modified ? entry.modified->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min(), 0,
                             entry.isDir, entry.name.startsWith(QLatin1Char('.'))});
        // Names lie end to end in m_foldedNames, and m_nameEnds holds where each ends: "a" and
        // "bc" give "abc" with ends 1 and 3.
        m_foldedNames += entry.name.toCaseFolded();
        m_nameEnds.push_back(m_foldedNames.size());
    }
    // Ranking reads m_nameEnds and resort() reads the ranks, so these steps must come in this
    // order.
    rankNames(entries);
    resort();
}

void RowOrder::rankNames(const QList<Entry> &entries)
{
    // The locale's collation where it has one; in the C locale (which has none) the name folded,
    // each run of digits led by its length so that 2 sorts before 10.
    const QCollator collator = naturalOrder();
    std::vector<qint32> ranks;
    if (collator.locale().language() != QLocale::C) {
        std::vector<QCollatorSortKey> keys;
        keys.reserve(size_t(entries.size()));
        for (const Entry &entry : entries)
            keys.push_back(collator.sortKey(entry.name));
        ranks = ranksOf(keys);
    } else {
        std::vector<QString> keys;
        keys.reserve(size_t(entries.size()));
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const qsizetype start = i == 0 ? 0 : m_nameEnds[size_t(i - 1)];
            keys.push_back(naturalKey(QStringView(m_foldedNames).sliced(start, m_nameEnds[size_t(i)] - start)));
        }
        ranks = ranksOf(keys);
    }
    for (size_t i = 0; i < ranks.size(); ++i)
        m_keys[i].nameRank = ranks[i];
}

void RowOrder::setSort(SortChoice sort)
{
    if (sort == m_sort)
        return;
    m_sort = sort;
    resort();
}

void RowOrder::setFilter(const QString &text)
{
    const QString folded = text.toCaseFolded();
    // A filter that differs only in case keeps the same rows, so only the text is stored.
    if (folded == m_foldedFilter) {
        m_filter = text;
        return;
    }
    // Rows that hold the longer text are among those that held the shorter one.
    const bool narrowing = folded.contains(m_foldedFilter);
    m_filter = text;
    m_foldedFilter = folded;
    refilter(narrowing);
}

void RowOrder::setShowHidden(bool show)
{
    if (show == m_showHidden)
        return;
    m_showHidden = show;
    // Hiding only removes rows from those shown, so it narrows; showing hidden rows needs a full
    // pass.
    refilter(!show);
}

void RowOrder::resort()
{
    m_sorted.resize(qsizetype(m_keys.size()));
    for (qsizetype i = 0; i < m_sorted.size(); ++i)
        m_sorted[i] = i;
    const bool descending = m_sort.order == Qt::DescendingOrder;
    const SortColumn column = m_sort.column;
    std::sort(m_sorted.begin(), m_sorted.end(), [&](qsizetype a, qsizetype b) {
        const Key &x = m_keys[size_t(a)];
        const Key &y = m_keys[size_t(b)];
        if (x.isDir != y.isDir)
            return x.isDir; // folders first, whichever way the rest goes
        // The name column takes 0 for both, so its order falls through to the name ranks. The
        // index comes last to make the order total, so equal rows keep their entry order.
        const qint64 first = column == SortColumn::size ? x.size : column == SortColumn::modified ? x.modified : 0;
        const qint64 second = column == SortColumn::size ? y.size : column == SortColumn::modified ? y.modified : 0;
        if (first != second)
            return descending ? first > second : first < second;
        if (x.nameRank != y.nameRank)
            return descending ? x.nameRank > y.nameRank : x.nameRank < y.nameRank;
        return a < b;
    });
    refilter(false);
}

bool RowOrder::holdsFilter(qsizetype index) const
{
    const qsizetype start = index == 0 ? 0 : m_nameEnds[size_t(index - 1)];
    return QStringView(m_foldedNames).sliced(start, m_nameEnds[size_t(index)] - start).contains(m_foldedFilter);
}

void RowOrder::refilter(bool narrowing)
{
    QList<qsizetype> rows;
    const auto keep = [&](qsizetype index, bool holds) {
        if (holds && (m_showHidden || !m_keys[size_t(index)].hidden))
            rows.append(index);
    };
    if (narrowing) {
        // m_rows is already in sorted order and already passed the shorter filter, so only its
        // rows are checked.
        rows.reserve(m_rows.size());
        for (qsizetype index : std::as_const(m_rows))
            keep(index, m_foldedFilter.isEmpty() || holdsFilter(index));
    } else if (m_foldedFilter.isEmpty()) {
        rows.reserve(m_sorted.size());
        for (qsizetype index : std::as_const(m_sorted))
            keep(index, true);
    } else {
        // Every name read in the order they lie in memory, then kept in the sorted order.
        std::vector<bool> holds(m_keys.size());
        for (size_t i = 0; i < holds.size(); ++i)
            holds[i] = holdsFilter(qsizetype(i));
        for (qsizetype index : std::as_const(m_sorted))
            keep(index, holds[size_t(index)]);
    }
    m_rows = std::move(rows);
}

} // namespace tesmor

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
    collator.setNumericMode(true);
    return collator;
}

QString naturalKey(const QString &folded)
{
    QString key;
    key.reserve(folded.size() + 4);
    for (qsizetype i = 0; i < folded.size();) {
        if (!folded[i].isDigit() || folded[i].digitValue() < 0) {
            key.append(folded[i++]);
            continue;
        }
        while (i + 1 < folded.size() && folded[i] == QLatin1Char('0') && folded[i + 1].isDigit())
            ++i; // "007" is 7
        qsizetype end = i;
        while (end < folded.size() && folded[end].isDigit() && folded[end].digitValue() >= 0)
            ++end;
        // Below every printable character: a number sorts before punctuation and letters.
        key.append(QChar(char16_t(1 + std::min<qsizetype>(end - i, 30))));
        for (; i < end; ++i)
            key.append(QChar(char16_t(u'0' + folded[i].digitValue())));
    }
    return key;
}

} // namespace

RowOrder::RowOrder() = default;

void RowOrder::setEntries(const QList<Entry> &entries)
{
    const QCollator collator = naturalOrder();
    const bool collates = collator.locale().language() != QLocale::C;
    m_keys.clear();
    m_keys.reserve(entries.size());
    for (const Entry &entry : entries) {
        const QString folded = entry.name.toCaseFolded();
        m_keys.push_back(Key{collates ? std::optional(collator.sortKey(entry.name)) : std::nullopt,
                             collates ? QString() : naturalKey(folded), folded, entry.isDir,
                             entry.name.startsWith(QLatin1Char('.')), entry.size,
                             entry.modified ? entry.modified->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min()});
    }
    resort();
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
    refilter(!show);
}

void RowOrder::resort()
{
    m_sorted.resize(qsizetype(m_keys.size()));
    for (qsizetype i = 0; i < m_sorted.size(); ++i)
        m_sorted[i] = i;
    const bool descending = m_sort.order == Qt::DescendingOrder;
    const auto byName = [this](qsizetype a, qsizetype b) { return compareNames(m_keys[a], m_keys[b]); };
    const auto inColumn = [this](qsizetype a, qsizetype b) -> int {
        const Key &x = m_keys[a];
        const Key &y = m_keys[b];
        switch (m_sort.column) {
        case SortColumn::size:
            return x.size < y.size ? -1 : x.size > y.size ? 1 : 0;
        case SortColumn::modified:
            return x.modified < y.modified ? -1 : x.modified > y.modified ? 1 : 0;
        case SortColumn::name:
            break;
        }
        return 0;
    };
    std::stable_sort(m_sorted.begin(), m_sorted.end(), [&](qsizetype a, qsizetype b) {
        if (m_keys[a].isDir != m_keys[b].isDir)
            return m_keys[a].isDir; // folders first, whichever way the rest goes
        int order = inColumn(a, b);
        if (order == 0)
            order = byName(a, b);
        return descending ? order > 0 : order < 0;
    });
    refilter(false);
}

int RowOrder::compareNames(const Key &a, const Key &b) const
{
    if (a.collated && b.collated)
        return a.collated->compare(*b.collated);
    return a.natural.compare(b.natural);
}

bool RowOrder::shown(const Key &key) const
{
    return (m_showHidden || !key.hidden) && (m_foldedFilter.isEmpty() || key.folded.contains(m_foldedFilter));
}

void RowOrder::refilter(bool narrowing)
{
    const QList<qsizetype> &from = narrowing ? m_rows : m_sorted;
    QList<qsizetype> rows;
    rows.reserve(from.size());
    for (qsizetype index : from) {
        if (shown(m_keys[size_t(index)]))
            rows.append(index);
    }
    m_rows = std::move(rows);
}

} // namespace tesmor

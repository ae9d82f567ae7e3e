#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace tesmor {

// What a pane is sorted by; folders always come first.
enum class SortColumn { name, size, modified };

struct SortChoice {
    SortColumn column = SortColumn::name;
    Qt::SortOrder order = Qt::AscendingOrder;
    bool operator==(const SortChoice &) const = default;
};

// The rows a pane shows of a listing, and in which order: folders first, then by the chosen
// column (names in natural order: "file2" before "file10", case aside; sizes as numbers;
// modification times), ties by name, then as listed; only names that hold the filter text (case
// aside), and hidden entries (".name") only when asked for. Built for folders of 100,000 entries:
// the names are collated once per listing into ranks, so that a sort compares numbers; the
// case-folded names lie in one block that a filter reads front to back, and a filter that narrows
// the previous one looks only at the rows it left.
class RowOrder {
public:
    struct Entry {
        QString name;
        bool isDir = false;
        qint64 size = 0;
        std::optional<QDateTime> modified;
    };

    RowOrder();

    // A new listing; the sort, filter and hidden choice stay.
    void setEntries(const QList<Entry> &entries);
    void setSort(SortChoice sort);
    void setFilter(const QString &text);
    void setShowHidden(bool show);

    SortChoice sort() const { return m_sort; }
    QString filter() const { return m_filter; }
    bool showsHidden() const { return m_showHidden; }
    // Indexes into the listing, in the order shown.
    const QList<qsizetype> &rows() const { return m_rows; }

private:
    struct Key {
        qint64 size;
        qint64 modified; // ms since the epoch; the earliest for an entry without a date
        qint32 nameRank; // the name's place in natural order; equal names share one
        bool isDir;
        bool hidden;
    };

    void rankNames(const QList<Entry> &entries);
    void resort();
    void refilter(bool narrowing);
    bool holdsFilter(qsizetype index) const;

    std::vector<Key> m_keys;
    QString m_foldedNames; // every name case-folded, one after the other, for the filter
    std::vector<qsizetype> m_nameEnds; // where each one ends in m_foldedNames
    QList<qsizetype> m_sorted; // every entry, in order
    QList<qsizetype> m_rows;   // the ones shown
    SortChoice m_sort;
    QString m_filter;
    QString m_foldedFilter;
    bool m_showHidden = false;
};

} // namespace tesmor

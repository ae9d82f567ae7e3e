#pragma once

#include <QList>

#include <iterator>

namespace tesmor {

// The items a pane shows: its listing seen through the indexes of the rows shown, in their order.
// Both lists are shared, not copied, so a sort or a filter keystroke over 100,000 entries hands
// the view its rows without copying an item.
template<typename Item>
class ShownRows {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Item;
        using difference_type = qsizetype;
        using pointer = const Item *;
        using reference = const Item &;

        const_iterator(const ShownRows *rows, qsizetype at) : m_rows(rows), m_at(at) {}
        const Item &operator*() const { return (*m_rows)[m_at]; }
        const Item *operator->() const { return &(*m_rows)[m_at]; }
        const_iterator &operator++()
        {
            ++m_at;
            return *this;
        }
        bool operator==(const const_iterator &other) const { return m_at == other.m_at; }

    private:
        const ShownRows *m_rows;
        qsizetype m_at;
    };

    ShownRows() = default;
    ShownRows(const QList<Item> &listing, const QList<qsizetype> &rows) : m_listing(listing), m_rows(rows) {}

    qsizetype size() const { return m_rows.size(); }
    bool isEmpty() const { return m_rows.isEmpty(); }
    const Item &operator[](qsizetype row) const { return m_listing[m_rows[row]]; }
    const Item &first() const { return (*this)[0]; }
    // The row's item, or an empty one past the end (as QList::value).
    Item value(qsizetype row) const { return row >= 0 && row < size() ? (*this)[row] : Item{}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // The items as a list of their own, for an operation on all of them.
    QList<Item> toList() const
    {
        QList<Item> items;
        items.reserve(size());
        for (qsizetype index : m_rows)
            items.append(m_listing[index]);
        return items;
    }
    operator QList<Item>() const { return toList(); }

private:
    QList<Item> m_listing;
    QList<qsizetype> m_rows;
};

} // namespace tesmor

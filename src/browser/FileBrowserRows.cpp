// What the panes show of their listings: the order, the filter and the hidden entries.
#include "browser/FileBrowserModel.h"

#include <QSettings>

namespace tesmor {

namespace {

// One hidden choice serves both panes, so it is stored under a single key rather than one per
// pane.
const char showHiddenKey[] = "fileBrowser/showHidden";

// The prefix of each pane's sort keys; with the suffixes below, the local pane's column is stored
// as "fileBrowser/localSortColumn".
QString settingsPrefix(FileBrowserModel::Pane pane)
{
    return pane == FileBrowserModel::Pane::local ? QStringLiteral("fileBrowser/local") : QStringLiteral("fileBrowser/remote");
}

// The text a column is stored as. restoreRowChoices maps stored text back by comparing it with
// this text for each column, so text that matches none leaves the sort's default column in place.
const char *columnName(SortColumn column)
{
    switch (column) {
    case SortColumn::size:
        return "size";
    case SortColumn::modified:
        return "modified";
    case SortColumn::name:
        break;
    }
    return "name";
}

// Copies what RowOrder needs to sort and filter (name, folder flag, size, time) out of either kind
// of item. There is one entry per item, in the listing's order.
template<typename Item>
QList<RowOrder::Entry> entriesOf(const QList<Item> &items)
{
    QList<RowOrder::Entry> entries;
    entries.reserve(items.size());
    for (const Item &item : items)
        entries.append(RowOrder::Entry{item.name, item.isDir, item.size, item.modified});
    return entries;
}

} // namespace

// A key that was never written reads as an empty string or false. The column then matches nothing
// and keeps SortChoice's default, the order stays ascending, and hidden entries stay hidden.
void FileBrowserModel::restoreRowChoices()
{
    const QSettings settings;
    for (Pane pane : {Pane::local, Pane::remote}) {
        const QString column = settings.value(settingsPrefix(pane) + QStringLiteral("SortColumn")).toString();
        SortChoice sort;
        for (SortColumn known : {SortColumn::name, SortColumn::size, SortColumn::modified}) {
            if (column == QLatin1String(columnName(known)))
                sort.column = known;
        }
        if (settings.value(settingsPrefix(pane) + QStringLiteral("SortDescending")).toBool())
            sort.order = Qt::DescendingOrder;
        order(pane).setSort(sort);
    }
    const bool hidden = settings.value(QLatin1String(showHiddenKey)).toBool();
    m_localOrder.setShowHidden(hidden);
    m_remoteOrder.setShowHidden(hidden);
}

SortChoice FileBrowserModel::sortChoice(Pane pane) const
{
    return order(pane).sort();
}

// An unchanged choice returns before anything is written or emitted. Otherwise the choice is
// stored for the next run, and then the pane's rows are rebuilt in the new order.
void FileBrowserModel::sortBy(Pane pane, SortChoice sort)
{
    if (sort == order(pane).sort())
        return;
    order(pane).setSort(sort);
    QSettings settings;
    settings.setValue(settingsPrefix(pane) + QStringLiteral("SortColumn"), QLatin1String(columnName(sort.column)));
    settings.setValue(settingsPrefix(pane) + QStringLiteral("SortDescending"), sort.order == Qt::DescendingOrder);
    Q_EMIT sortChanged(pane);
    showRows(pane);
}

QString FileBrowserModel::filter(Pane pane) const
{
    return order(pane).filter();
}

// Unlike the sort, the filter is not stored in the settings; it lasts only for the current folder.
void FileBrowserModel::setFilter(Pane pane, const QString &text)
{
    if (text == order(pane).filter())
        return;
    order(pane).setFilter(text);
    Q_EMIT filterChanged(pane);
    showRows(pane);
}

// Emits filterChanged only when there was a filter to clear. The rows are not rebuilt here.
void FileBrowserModel::clearFilter(Pane pane)
{
    // The new folder's rows come with its listing.
    if (!order(pane).filter().isEmpty()) {
        order(pane).setFilter(QString());
        Q_EMIT filterChanged(pane);
    }
}

// Both orders take the value, and both panes are shown again, because the choice is shared.
void FileBrowserModel::setShowHidden(bool show)
{
    if (show == showsHidden())
        return;
    m_localOrder.setShowHidden(show);
    m_remoteOrder.setShowHidden(show);
    QSettings().setValue(QLatin1String(showHiddenKey), show);
    Q_EMIT showHiddenChanged();
    showRows(Pane::local);
    showRows(Pane::remote);
}

// The listing and its entries are replaced together, so RowOrder's entries always match
// m_localListing item for item.
void FileBrowserModel::setLocalListing(QList<LocalItem> items)
{
    m_localListing = std::move(items);
    m_localOrder.setEntries(entriesOf(m_localListing));
    showRows(Pane::local);
}

void FileBrowserModel::setRemoteListing(QList<RemoteItem> items)
{
    m_remoteListing = std::move(items);
    m_remoteOrder.setEntries(entriesOf(m_remoteListing));
    showRows(Pane::remote);
}

// Builds the shown rows from the whole listing and the order's current rows. It signals the change
// even when the rows come out the same.
void FileBrowserModel::showRows(Pane pane)
{
    if (pane == Pane::local) {
        m_localItems = ShownRows<LocalItem>(m_localListing, m_localOrder.rows());
        Q_EMIT localItemsChanged();
    } else {
        m_remoteItems = ShownRows<RemoteItem>(m_remoteListing, m_remoteOrder.rows());
        Q_EMIT remoteItemsChanged();
    }
}

} // namespace tesmor

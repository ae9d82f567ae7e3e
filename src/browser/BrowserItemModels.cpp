/*
 * Adapts the browser's model to Qt's item views. FileTableModel shows one pane's local or remote
 * items as rows, SiteListModel lists the saved sites and TransferListModel lists the transfer
 * jobs. None of them copies the items: each reads the lists of FileBrowserModel or SiteStore on
 * every call, so row i is element i of that list. They follow their source through its signals: a
 * pane or site change resets the whole model, a new job inserts row 0, and a changed job repaints
 * its row. Drags and drops on a file table become download and upload calls on the browser's
 * model.
 */
#include "browser/BrowserItemModels.h"

#include "display/ByteCount.h"
#include "storage/DisplayName.h"
#include "storage/SiteStore.h"

#include <QLocale>
#include <QMimeData>
#include <QUrl>

namespace tesmor {

// Asks the desktop icon theme first. When the theme has no icon of that name, QIcon::fromTheme
// returns the fallback, which is the bundled drawing at ":/browser/<bundledName>.svg".
QIcon BrowserIcons::named(const char *themeName, const char *bundledName)
{
    return QIcon::fromTheme(QLatin1String(themeName),
                            QIcon(QStringLiteral(":/browser/%1.svg").arg(QLatin1String(bundledName))));
}

QIcon BrowserIcons::folder()
{
    return named("folder", "folder");
}

QIcon BrowserIcons::file()
{
    return named("text-x-generic", "doc");
}

QIcon BrowserIcons::ofKind(StorageKind kind)
{
    // Wasabi and S3 share the object-store icon. A kind not named here leaves the switch and gets
    // an empty icon.
    switch (kind) {
    case StorageKind::wasabi:
    case StorageKind::s3:
        return named("network-server", "kind-objectstore");
    case StorageKind::azure:
        return named("folder-cloud", "kind-azure");
    case StorageKind::ftp:
        return named("network-workgroup", "kind-ftp");
    case StorageKind::sftp:
        return named("network-vpn", "kind-sftp");
    }
    return {};
}

// ---------------------------------------------------------------- FileTableModel

const QString FileTableModel::remoteItemsMimeType = QStringLiteral("application/x-tesmor-remote-items");

FileTableModel::FileTableModel(FileBrowserModel &model, Side side, QObject *parent)
    : QAbstractTableModel(parent)
    , m_model(model)
    , m_side(side)
    , m_folderIcon(BrowserIcons::folder())
    , m_fileIcon(BrowserIcons::file())
{
    // Any change to the pane's list resets the whole model instead of inserting or moving rows.
    // Rows are positions in the list, and a reload or sort can move every item. A reset makes
    // views drop their old indexes. Only the signal for this model's own side is connected.
    const auto reset = [this] {
        beginResetModel();
        endResetModel();
    };
    if (side == Side::local)
        connect(&model, &FileBrowserModel::localItemsChanged, this, reset);
    else
        connect(&model, &FileBrowserModel::remoteItemsChanged, this, reset);
}

qsizetype FileTableModel::size() const
{
    // Each of these helpers reads the list for this model's side. The row must lie within that
    // list, because nothing here checks it.
    return m_side == Side::local ? m_model.localItems().size() : m_model.remoteItems().size();
}

QString FileTableModel::name(int row) const
{
    return m_side == Side::local ? m_model.localItems()[row].name : m_model.remoteItems()[row].name;
}

bool FileTableModel::isDir(int row) const
{
    return m_side == Side::local ? m_model.localItems()[row].isDir : m_model.remoteItems()[row].isDir;
}

int FileTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(size());
}

int FileTableModel::columnCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    // The local pane stops before the permissions column. permissionsColumn is 3, so the local
    // pane shows name, size and modified, while the remote pane shows all four columns.
    return m_side == Side::remote ? columnCount_ : permissionsColumn;
}

QVariant FileTableModel::data(const QModelIndex &index, int role) const
{
    // Rows past the end of the list give an empty value instead of being indexed out of range.
    if (!index.isValid() || index.row() >= size())
        return {};
    const int row = index.row();
    const bool dir = isDir(row);
    // The size and modified date are read once for the row, from whichever side's item it is.
    const qint64 bytes = m_side == Side::local ? m_model.localItems()[row].size : m_model.remoteItems()[row].size;
    const std::optional<QDateTime> &modified =
        m_side == Side::local ? m_model.localItems()[row].modified : m_model.remoteItems()[row].modified;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        switch (index.column()) {
        case nameColumn:
            return displayName(name(row));
        case sizeColumn:
            // A folder shows a dash instead of a byte count.
            return dir ? QStringLiteral("—") : formatByteCount(bytes);
        case modifiedColumn:
            // Compact and the same width on every row; the column stays narrow.
            return modified ? modified->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
        case permissionsColumn:
            // Only the remote pane has this column, so only remote items are read here.
            return permissionText(m_model.remoteItems()[row].mode);
        }
        break;
    case Qt::DecorationRole:
        if (index.column() == nameColumn)
            return dir ? m_folderIcon : m_fileIcon;
        break;
    case Qt::TextAlignmentRole:
        if (index.column() == sizeColumn)
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        break;
    case Qt::AccessibleDescriptionRole:
        if (index.column() == nameColumn)
            return dir ? QStringLiteral("Folder") : QStringLiteral("File");
        break;
    case keyRole:
        // Gives the item's id() under keyRole. This is the same key the remote drag carries, so a
        // caller can find an item by key and not only by row.
        return m_side == Side::local ? m_model.localItems()[row].id() : m_model.remoteItems()[row].id();
    }
    return {};
}

QVariant FileTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The size header is right-aligned like its cells. This check comes before the DisplayRole
    // filter below, which would otherwise reject it.
    if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole && section == sizeColumn)
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case nameColumn:
        return QStringLiteral("Name");
    case sizeColumn:
        return QStringLiteral("Size");
    case modifiedColumn:
        return QStringLiteral("Modified");
    case permissionsColumn:
        return QStringLiteral("Permissions");
    }
    return {};
}

Qt::ItemFlags FileTableModel::flags(const QModelIndex &index) const
{
    // The invalid index stands for the view's empty area. Accepting drops there means a drop below
    // the last row still reaches dropMimeData.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}

FileBrowserModel::Pane FileTableModel::pane() const
{
    return m_side == Side::local ? FileBrowserModel::Pane::local : FileBrowserModel::Pane::remote;
}

void FileTableModel::sort(int column, Qt::SortOrder order)
{
    if (column == permissionsColumn)
        return; // not an order of its own: the pane shows the one in force again
    // The size and modified columns map to their own sort keys. Any other column, the name column
    // included, sorts by name.
    const SortColumn by = column == sizeColumn ? SortColumn::size : column == modifiedColumn ? SortColumn::modified : SortColumn::name;
    m_model.sortBy(pane(), SortChoice{by, order});
}

QStringList FileTableModel::mimeTypes() const
{
    // What this pane takes: local files onto the remote pane, remote rows onto the local one.
    return m_side == Side::local ? QStringList{remoteItemsMimeType} : QStringList{QStringLiteral("text/uri-list")};
}

QMimeData *FileTableModel::mimeData(const QModelIndexList &indexes) const
{
    // A selection gives one index per selected cell, so a row appears once for each of its
    // columns. Rows are kept once each and then sorted: indexes for rows 5, 2, 5, 2 give [2, 5],
    // so the drag follows the pane's order.
    QList<int> rows;
    for (const QModelIndex &index : indexes) {
        if (index.isValid() && !rows.contains(index.row()))
            rows.append(index.row());
    }
    std::sort(rows.begin(), rows.end());
    auto *mime = new QMimeData;
    // Local rows leave as file URLs. Remote rows leave as their ids, one per line in UTF-8, under
    // the private MIME type that only the local pane accepts.
    if (m_side == Side::local) {
        QList<QUrl> urls;
        for (int row : rows)
            urls.append(QUrl::fromLocalFile(m_model.localItems()[row].path));
        mime->setUrls(urls);
    } else {
        QStringList ids;
        for (int row : rows)
            ids.append(m_model.remoteItems()[row].id());
        mime->setData(remoteItemsMimeType, ids.join(QLatin1Char('\n')).toUtf8());
    }
    return mime;
}

bool FileTableModel::canDropMimeData(const QMimeData *data, Qt::DropAction, int, int, const QModelIndex &) const
{
    // Neither pane accepts a drop while no site is connected.
    if (!m_model.isConnected())
        return false;
    if (m_side == Side::local)
        return data->hasFormat(remoteItemsMimeType);
    // The remote pane takes only a non-empty list in which every URL is a local file. A single
    // non-local URL refuses the whole drop.
    const QList<QUrl> urls = data->urls();
    return !urls.isEmpty() && std::all_of(urls.begin(), urls.end(), [](const QUrl &url) { return url.isLocalFile(); });
}

bool FileTableModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column, const QModelIndex &parent)
{
    // The target row, column and parent are only passed on to this check. The drop applies to the
    // pane as a whole, not to the row under the cursor.
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    if (m_side == Side::local) {
        // The dropped ids are matched against the current remote list, so an id whose item is no
        // longer listed is skipped. Items go to download in the list's order, not in the drag's
        // order.
        const QStringList ids = QString::fromUtf8(data->data(remoteItemsMimeType)).split(QLatin1Char('\n'));
        QList<RemoteItem> items;
        for (const RemoteItem &item : m_model.remoteItems()) {
            if (ids.contains(item.id()))
                items.append(item);
        }
        m_model.download(items);
        return true;
    }
    QStringList paths;
    for (const QUrl &url : data->urls())
        paths.append(url.toLocalFile());
    // Local paths become items through the model's static localItemsAt before they are handed to
    // upload.
    m_model.upload(FileBrowserModel::localItemsAt(paths));
    return true;
}

// ---------------------------------------------------------------- SiteListModel

SiteListModel::SiteListModel(SiteStore &sites, QObject *parent) : QAbstractListModel(parent), m_sites(sites)
{
    // Any change to the store resets the list, because rows are positions in the store's list.
    connect(&sites, &SiteStore::sitesChanged, this, [this] {
        beginResetModel();
        endResetModel();
    });
}

int SiteListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_sites.sites().size());
}

QVariant SiteListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_sites.sites().size())
        return {};
    const StorageSite &site = m_sites.sites()[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return site.name;
    case kindLabelRole:
        return StorageKinds::title(site.kind);
    case Qt::AccessibleTextRole:
        return site.name + QStringLiteral(", ") + StorageKinds::title(site.kind);
    case Qt::DecorationRole:
        return BrowserIcons::ofKind(site.kind);
    case Qt::ToolTipRole:
        // The tooltip shows the site's host, or the kind's title when the site has no host.
        return site.host.isEmpty() ? StorageKinds::title(site.kind) : site.host;
    }
    return {};
}

QModelIndex SiteListModel::indexOf(const QUuid &id) const
{
    // Searches linearly by id. An id that is not found gives an invalid index.
    for (qsizetype row = 0; row < m_sites.sites().size(); ++row) {
        if (m_sites.sites()[row].id == id)
            return index(int(row));
    }
    return {};
}

// ---------------------------------------------------------------- TransferListModel

TransferListModel::TransferListModel(FileBrowserModel &model, QObject *parent) : QAbstractTableModel(parent), m_model(model)
{
    connect(&model, &FileBrowserModel::jobAdded, this, [this] {
        // A new job is announced as row 0. This matches the list only if the model puts new jobs
        // at the front of jobs().
        beginInsertRows({}, 0, 0);
        endInsertRows();
    });
    connect(&model, &FileBrowserModel::jobChanged, this, [this](const QUuid &id) {
        // Finds the job's current row by its id and repaints every column of that row. An id that
        // is not in the list is ignored.
        const QList<TransferEntry> &jobs = m_model.jobs();
        for (int row = 0; row < jobs.size(); ++row) {
            if (jobs[row].job.id == id) {
                Q_EMIT dataChanged(index(row, 0), index(row, columnCount_ - 1));
                return;
            }
        }
    });
}

int TransferListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_model.jobs().size());
}

int TransferListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columnCount_;
}

QString TransferListModel::title(const TransferEntry &entry)
{
    // For example, an upload of the folder "photos" reads "↑ photos/".
    return (entry.job.kind == TransferKind::upload ? QStringLiteral("↑ ") : QStringLiteral("↓ ")) + displayName(entry.job.name)
        + (entry.isFolder ? QStringLiteral("/") : QString());
}

QString TransferListModel::status(const TransferEntry &entry)
{
    // Files, finished folders and waiting folders show the job's own status text. A running folder
    // with filesTotal below 0 is still being listed. Otherwise, with 3 of 10 files done, the text
    // reads "<status> — 3 of 10 files, <bytes done> of <bytes total>".
    if (!entry.isFolder || entry.job.done || entry.waiting)
        return entry.job.status;
    if (entry.filesTotal < 0)
        return QStringLiteral("Listing the folder…");
    return QStringLiteral("%1 — %2 of %3 files, %4 of %5")
        .arg(entry.job.status, QLocale().toString(entry.filesDone), QLocale().toString(entry.filesTotal),
             formatByteCount(entry.bytesDone), formatByteCount(entry.bytesTotal));
}

double TransferListModel::fraction(const TransferEntry &entry)
{
    // A job that ended without failing counts as complete, whatever its bytes say. A bytesTotal of
    // 0 is an empty transfer and is also complete, while a negative total means the size is
    // unknown and gives -1. Otherwise 512 of 2048 bytes gives 0.25, and the clamp keeps an
    // overshoot from passing 1.
    if (entry.job.done && !entry.job.failed)
        return 1.0;
    if (entry.bytesTotal <= 0)
        return entry.bytesTotal == 0 ? 1.0 : -1.0;
    return std::clamp(double(entry.bytesDone) / double(entry.bytesTotal), 0.0, 1.0);
}

QVariant TransferListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_model.jobs().size())
        return {};
    const TransferEntry &entry = m_model.jobs()[index.row()];
    const bool running = !entry.job.done;
    // The two custom roles are answered for every column, before the column switch, so a delegate
    // can ask any cell for them.
    if (role == runningRole)
        return running;
    if (role == fractionRole)
        return fraction(entry);
    // A failed job's status text is drawn in red.
    if (role == Qt::ForegroundRole && index.column() == statusColumn && entry.job.failed)
        return QColor(0xc6, 0x28, 0x28);
    // The status tooltip carries the same text as the cell.
    if (role == Qt::ToolTipRole && index.column() == statusColumn) // a reason longer than its cell
        return status(entry);
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    switch (index.column()) {
    case nameColumn:
        return title(entry);
    case statusColumn:
        return status(entry);
    case progressColumn: {
        // Failed and waiting jobs leave this cell empty. When the total is unknown the cell shows
        // the bytes moved so far. Otherwise the share is rounded to a whole percent, so 0.256
        // becomes "26 %".
        if (entry.job.failed || entry.waiting)
            return QString();
        const double share = fraction(entry);
        if (share < 0)
            return formatByteCount(entry.bytesDone);
        return QLocale().toString(qRound(share * 100)) + QStringLiteral(" %");
    }
    case speedColumn:
        // A speed is shown only for a running job whose rate is above zero.
        return running && entry.bytesPerSecond > 0 ? formatByteCount(qint64(entry.bytesPerSecond)) + QStringLiteral("/s")
                                                   : QString();
    case cancelColumn:
        return running ? QStringLiteral("Cancel") : QString();
    }
    return {};
}

QVariant TransferListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case nameColumn:
        return QStringLiteral("File");
    case statusColumn:
        return QStringLiteral("Status");
    case progressColumn:
        return QStringLiteral("Progress");
    case speedColumn:
        return QStringLiteral("Speed");
    case cancelColumn:
        return QString();
    }
    return {};
}

void TransferListModel::cancel(int row)
{
    // Rows outside the list are ignored. The job is cancelled through its id, not its row.
    if (row >= 0 && row < m_model.jobs().size())
        m_model.cancelJob(m_model.jobs()[row].job.id);
}

} // namespace tesmor

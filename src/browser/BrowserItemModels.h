#pragma once

#include "browser/FileBrowserModel.h"

#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <QIcon>

namespace tesmor {

class SiteStore;

// Icons of the browser: the desktop's icon theme where it has one, else the bundled drawing.
namespace BrowserIcons {
QIcon named(const char *themeName, const char *bundledName);
QIcon folder();
QIcon file();
QIcon ofKind(StorageKind kind);
} // namespace BrowserIcons

// The rows of one pane (local or remote) as a table: name, size, modified, and for the remote
// pane the permission bits as "rwxr-xr-x" (empty where the site has none). Row i is item i of
// the model's list, so views hand the model's own items back. Dragging rows out and dropping
// files in turn into the model's transfers.
class FileTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum class Side { local, remote };
    enum Column { nameColumn, sizeColumn, modifiedColumn, permissionsColumn, columnCount_ };
    static constexpr int keyRole = Qt::UserRole + 1; // LocalItem/RemoteItem identity

    FileTableModel(FileBrowserModel &model, Side side, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // A click on a column's header: the model orders the pane's rows.
    void sort(int column, Qt::SortOrder order) override;
    // The pane of the browser's model these rows are.
    FileBrowserModel::Pane pane() const;

    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column, const QModelIndex &parent) override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

    static const QString remoteItemsMimeType;

private:
    qsizetype size() const;
    QString name(int row) const;
    bool isDir(int row) const;

    FileBrowserModel &m_model;
    const Side m_side;
    QIcon m_folderIcon;
    QIcon m_fileIcon;
};

// The saved sites of the store, in its order: the kind's icon, the name and the kind's label.
class SiteListModel : public QAbstractListModel {
    Q_OBJECT

public:
    static constexpr int kindLabelRole = Qt::UserRole + 1;

    explicit SiteListModel(SiteStore &sites, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QModelIndex indexOf(const QUuid &id) const;

private:
    SiteStore &m_sites;
};

// Every transfer since Tesmor started, newest first: what moves, its state, how far, how fast,
// and a cancel cell for a running one.
class TransferListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { nameColumn, statusColumn, progressColumn, speedColumn, cancelColumn, columnCount_ };
    static constexpr int fractionRole = Qt::UserRole + 1; // 0..1, or -1 while the size is unknown
    static constexpr int runningRole = Qt::UserRole + 2;

    explicit TransferListModel(FileBrowserModel &model, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // The cancel cell's action.
    void cancel(int row);

    // "↑ name" or "↓ name" ("↓ name/" for a folder).
    static QString title(const TransferEntry &entry);
    // The job's state; a running folder's with its files and bytes done of all.
    static QString status(const TransferEntry &entry);
    // The share moved, 0..1, or -1 while the size is unknown.
    static double fraction(const TransferEntry &entry);

private:
    FileBrowserModel &m_model;
};

} // namespace tesmor

#pragma once

#include "browser/BrowserItemModels.h"

#include <QWidget>

class QAction;
class QLabel;
class QLineEdit;
class QTableView;
class QToolButton;
class QHBoxLayout;

namespace tesmor {

// One pane of the browser, local or remote: its title with Up, Refresh, the side's own buttons and
// New folder; the folder's path; a filter field and the hidden-files switch; and the table of its
// rows, sorted by a click on a column's header. Both sides are this one widget.
class FilePane : public QWidget {
    Q_OBJECT

public:
    using Side = FileTableModel::Side;

    FilePane(FileBrowserModel &model, Side side, QWidget *parent = nullptr);

    QTableView *view() const { return m_view; }
    QLineEdit *filterField() const { return m_filter; }
    // A button of this side only, placed before "New folder".
    QToolButton *addButton(const QString &text, const QIcon &icon);
    // Up, Refresh and New folder of the remote side act on a connection.
    void setFolderButtonsEnabled(bool enabled);

    // The selected rows' items, in list order whatever order they were picked in.
    QList<LocalItem> selectedLocal() const;
    QList<RemoteItem> selectedRemote() const;
    bool hasSelection() const;

Q_SIGNALS:
    // The selection changed, or the rows under it did.
    void selectionChanged();

private:
    void showPath();
    void rename();
    void updateRename();
    void showSort();
    void showFilter();
    QList<int> selectedRows() const;

    FileBrowserModel &m_model;
    const Side m_side;
    FileTableModel *m_rows = nullptr;
    QTableView *m_view = nullptr;
    QLabel *m_path = nullptr;
    QHBoxLayout *m_header = nullptr;
    QToolButton *m_up = nullptr;
    QToolButton *m_refresh = nullptr;
    QToolButton *m_newFolder = nullptr;
    QLineEdit *m_filter = nullptr;
    QToolButton *m_hidden = nullptr;
    QAction *m_rename = nullptr;
};

} // namespace tesmor

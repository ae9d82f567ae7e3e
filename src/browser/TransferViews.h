#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QTableView;
class QToolButton;

namespace tesmor {

class ElidingLabel;
class FileBrowserModel;
class TransferListModel;

// Every transfer since Tesmor started, newest first, with a progress bar and a cancel button per row.
QTableView *makeTransferList(TransferListModel *rows);

// The line under the panes: the transfer on its way (or the last one) with its progress, the
// model's busy indicator, and the button that shows or hides the transfer list.
class TransferBar : public QWidget {
    Q_OBJECT

public:
    TransferBar(FileBrowserModel &model, QWidget *transferList, QWidget *parent = nullptr);

private:
    void showJobs();

    FileBrowserModel &m_model;
    ElidingLabel *m_jobText = nullptr;
    QProgressBar *m_jobProgress = nullptr;
    QLabel *m_jobPercent = nullptr;
    QProgressBar *m_busy = nullptr;
};

} // namespace tesmor

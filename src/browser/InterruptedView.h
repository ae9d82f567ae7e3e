#pragma once

#include <QWidget>

class QListWidget;
class QPushButton;

namespace tesmor {

class FileBrowserModel;

// The transfers an earlier run left unfinished, above the transfer bar while there are any: one
// row each ("Interrupted"), Resume (also Return on the row) and Remove for the selected one.
class InterruptedView : public QWidget {
    Q_OBJECT

public:
    explicit InterruptedView(FileBrowserModel &model, QWidget *parent = nullptr);

    QListWidget *list() const { return m_list; }

private:
    void showTransfers();
    void act(bool resume);

    FileBrowserModel &m_model;
    QListWidget *m_list = nullptr;
    QPushButton *m_resume = nullptr;
    QPushButton *m_remove = nullptr;
};

} // namespace tesmor

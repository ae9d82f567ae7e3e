#pragma once

#include <QDialog>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tesmor {

// The permission bits of remote files: read, write and execute for the owner, the group and
// others as check boxes, and the same bits (with the set-id and sticky bits) as an octal number;
// each follows the other. "Change" is offered once the bits differ from the current ones, so
// Return on an unchanged dialog changes nothing; Escape cancels.
class PermissionsDialog : public QDialog {
    Q_OBJECT

public:
    // `what` names the files ("“a.txt”", "3 items"); `mode` is the current bits, -1 when unknown.
    PermissionsDialog(const QString &what, int mode, QWidget *parent = nullptr);

    int mode() const { return m_mode; }
    QLineEdit *octalField() const { return m_octal; }

private:
    void showMode();

    const int m_current;
    int m_mode;
    QCheckBox *m_boxes[9] = {};
    QLineEdit *m_octal = nullptr;
    QLabel *m_symbolic = nullptr; // the bits as the remote pane shows them
    QPushButton *m_change = nullptr;
    bool m_showing = false;
};

} // namespace tesmor

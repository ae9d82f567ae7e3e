#pragma once

#include <QWidget>

class QComboBox;
class QCompleter;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tesmor {

class ElidingLabel;
class FileBrowserModel;
struct StorageSite;

// The form over the panes: the site being edited (protocol, host, port, credentials, name and the
// kind's own fields), Connect or Disconnect, Save site, Delete site and the model's status line.
class ConnectionBar : public QWidget {
    Q_OBJECT

public:
    explicit ConnectionBar(FileBrowserModel &model, QWidget *parent = nullptr);

private:
    QLineEdit *addDraftField(const QString &placeholder, int width, void (*write)(StorageSite &, const QString &));
    void showDraft();
    void showConnection();
    void confirmDeleteSite();
    void pickKeyFile();

    FileBrowserModel &m_model;
    QComboBox *m_kind = nullptr;
    QLineEdit *m_host = nullptr;
    QLineEdit *m_port = nullptr;
    QComboBox *m_tls = nullptr;
    QLabel *m_unencrypted = nullptr;
    QLineEdit *m_username = nullptr;
    QLineEdit *m_secret = nullptr;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_region = nullptr;
    QLineEdit *m_bucket = nullptr;
    QLineEdit *m_initialPath = nullptr;
    QLineEdit *m_publicUrl = nullptr;
    QLineEdit *m_keyFile = nullptr;
    QCompleter *m_hostAliases = nullptr; // ~/.ssh/config's hosts, for SFTP sites
    QPushButton *m_connect = nullptr;
    QPushButton *m_deleteSite = nullptr;
    ElidingLabel *m_status = nullptr;
};

} // namespace tesmor

#pragma once

#include "browser/FileBrowserModel.h"
#include "storage/StorageFactory.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QComboBox;
class QCompleter;
class QInputDialog;
class QLabel;
class QLineEdit;
class QListView;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QTableView;
class QToolButton;

namespace tesmor {

class ElidingLabel;
class FileTableModel;
class SiteListModel;
class TransferListModel;

// The file browser's window: connection bar, site list, local and remote panes, transfer bar and
// the transfer list. It shows the model's state and turns each user action into one model call.
// Closing hides it (and disconnects); it keeps its size and place across runs.
class Notifier;

class FileBrowserWindow : public QWidget {
    Q_OBJECT

public:
    explicit FileBrowserWindow(FileBrowserModel &model, QWidget *parent = nullptr);
    ~FileBrowserWindow() override;

    // Shows the window, raised and with the keyboard.
    void present();

    // The parts a test or an assistive tool reaches by name are named objects as well; these are
    // the ones that have no text of their own to be found by.
    QTableView *localView() const { return m_localView; }
    QTableView *remoteView() const { return m_remoteView; }
    QListView *siteView() const { return m_siteView; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    struct Pane;

    QWidget *buildConnectionBar();
    QWidget *buildSiteList();
    QWidget *buildPane(bool local);
    QWidget *buildTransferBar();
    QWidget *buildTransferList();
    QLineEdit *addDraftField(const QString &placeholder, int width, void (*write)(StorageSite &, const QString &));

    void showDraft();
    void showConnection();
    void showTransferBar();
    void showSelection();
    void updateButtons();
    void askFolderName(bool local);
    void askAboutHostKey();
    void askForLogin();
    void pickKeyFile();
    void askAboutReplacing();
    void confirmDelete();
    void confirmDeleteSite();
    void saveGeometrySetting();
    QList<LocalItem> selectedLocal() const;
    QList<RemoteItem> selectedRemote() const;

    FileBrowserModel &m_model;
    SiteListModel *m_siteModel = nullptr;
    FileTableModel *m_localModel = nullptr;
    FileTableModel *m_remoteModel = nullptr;
    TransferListModel *m_transferModel = nullptr;

    QWidget *m_connectionBar = nullptr;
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

    QListView *m_siteView = nullptr;
    QTableView *m_localView = nullptr;
    QTableView *m_remoteView = nullptr;
    QLabel *m_localPath = nullptr;
    QLabel *m_remotePath = nullptr;
    QToolButton *m_upload = nullptr;
    QToolButton *m_download = nullptr;
    QToolButton *m_delete = nullptr;
    QAction *m_copyLink = nullptr;
    QToolButton *m_remoteNewFolder = nullptr;
    QToolButton *m_remoteUp = nullptr;
    QToolButton *m_remoteRefresh = nullptr;

    ElidingLabel *m_jobText = nullptr;
    QProgressBar *m_jobProgress = nullptr;
    QLabel *m_jobPercent = nullptr;
    QProgressBar *m_busy = nullptr;
    QToolButton *m_transfersToggle = nullptr;
    QWidget *m_transferList = nullptr;

    QPointer<QMessageBox> m_hostKeyDialog;
    QPointer<QInputDialog> m_loginDialog;
    QPointer<QMessageBox> m_replaceDialog;
    bool m_showingDraft = false; // the form is being filled from the model, not edited
};

// Clients made by the storage factory, new servers put to the approval the model hands over.
FileBrowserModel::ClientMaker factoryClients(StorageFactory::Environment environment);

// The one file browser of the process: its model, made at once over the site store, and its
// window, made when first shown.
class FileBrowser {
public:
    FileBrowser(SiteStore &sites, FileBrowserModel::ClientMaker makeClient, const QString &homePath);
    ~FileBrowser();

    FileBrowserModel &model() { return *m_model; }
    FileBrowserWindow *window() const { return m_window.get(); }
    // Reads the saved sites, selects the first when none is, lists the local folder again and
    // brings the window to the front.
    void show();
    // How each transfer batch ended goes to `notifier` while the window is closed or minimized:
    // the person is elsewhere and would not see the transfer list.
    void notifyWhileHidden(Notifier &notifier);

private:
    SiteStore &m_sites;
    std::unique_ptr<FileBrowserModel> m_model;
    std::unique_ptr<FileBrowserWindow> m_window;
};

} // namespace tesmor

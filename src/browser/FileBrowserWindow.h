#pragma once

#include "browser/FileBrowserModel.h"
#include "storage/StorageFactory.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QInputDialog;
class QListView;
class QMessageBox;
class QTableView;
class QToolButton;

namespace tesmor {

class FilePane;
class Notifier;
class SiteListModel;

// The file browser's window: connection bar, site list, local and remote panes, transfer bar and
// the transfer list. It shows the model's state and turns each user action into one model call.
// Closing hides it (and disconnects, which ends the watching of files opened for editing: it
// asks first while there are any); it keeps its size and place across runs.
class FileBrowserWindow : public QWidget {
    Q_OBJECT

public:
    explicit FileBrowserWindow(FileBrowserModel &model, QWidget *parent = nullptr);
    ~FileBrowserWindow() override;

    // Shows the window, raised and with the keyboard.
    void present();

    // The parts a test or an assistive tool reaches by name are named objects as well; these are
    // the ones that have no text of their own to be found by.
    QTableView *localView() const;
    QTableView *remoteView() const;
    QListView *siteView() const { return m_siteView; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QWidget *buildSiteList();
    QWidget *buildLocalPane();
    QWidget *buildRemotePane();

    void showSelection();
    // Runs `then` once the form's unsaved edits, if any, are saved or dropped as the user says.
    void settleDraftThen(std::function<void()> then);
    void addWindowKeys();
    void updateButtons();
    void confirmDelete();
    void askPermissions();
    void saveGeometrySetting();

    FileBrowserModel &m_model;
    SiteListModel *m_siteModel = nullptr;
    QListView *m_siteView = nullptr;
    FilePane *m_local = nullptr;
    FilePane *m_remote = nullptr;
    QToolButton *m_upload = nullptr;
    QToolButton *m_download = nullptr;
    QToolButton *m_delete = nullptr;
    QAction *m_copyLink = nullptr;
    QAction *m_open = nullptr;
    QAction *m_permissions = nullptr;
    bool m_stopWatchingConfirmed = false; // the close that follows the user's yes

    QPointer<QMessageBox> m_hostKeyDialog;
    QPointer<QMessageBox> m_replaceDialog;
    QPointer<QInputDialog> m_loginDialog;
    bool m_showingSelection = false; // the site list is being set from the model, not by the user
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

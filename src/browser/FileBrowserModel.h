#pragma once

#include "browser/BrowserTexts.h"
#include "browser/RemoteEdits.h"
#include "browser/RowOrder.h"
#include "browser/ShownRows.h"
#include "browser/TransferJournal.h"
#include "browser/TransferQueue.h"
#include "storage/StorageClient.h"
#include "storage/StorageModel.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace tesmor {

class SiteStore;

// A server seen for the first time, waiting for the user to trust it or not.
struct HostKeyQuestion {
    NewHostKey key;
    QString siteName;
};

// The state and operations of the two-pane file browser: saved sites, the site being edited, the
// local folder, the remote folder of the connected site and the transfer jobs. Plain logic on the
// UI thread; the storage clients' blocking calls run on their own workers and resume here.
//
// Two connections per site: one for browsing, one (made on the first transfer) for transfers, so
// a listing never waits behind a long transfer on a connection that serves one request at a time.
class FileBrowserModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool connected READ isConnected NOTIFY connectedChanged)
    Q_PROPERTY(bool busy READ isBusy NOTIFY busyChanged)
    Q_PROPERTY(QString localPath READ localPath NOTIFY localPathChanged)
    Q_PROPERTY(QString remotePath READ remotePath NOTIFY remotePathChanged)
    Q_PROPERTY(QUuid selectedSiteId READ selectedSiteId NOTIFY selectedSiteIdChanged)
    Q_PROPERTY(bool showsHidden READ showsHidden WRITE setShowHidden NOTIFY showHiddenChanged)

public:
    // Makes an unconnected client for a site; new hosts are put to `approve`, passphrases and
    // login prompts to `askLogin`.
    using ClientMaker = std::function<std::shared_ptr<StorageClient>(const StorageSite &site, HostKeyApproval approve,
                                                                     LoginPrompt askLogin)>;

    FileBrowserModel(SiteStore &sites, ClientMaker makeClient, const QString &homePath, QObject *parent = nullptr);
    ~FileBrowserModel() override;

    // The link others can open for a file of a site (made from the site alone, nothing is sent);
    // throws StorageError with the text the user sees.
    using LinkMaker = std::function<QString(const StorageSite &site, const QString &path)>;
    // Puts a link on the clipboard and into the history.
    using LinkCopier = std::function<void(const QString &link)>;
    // Until these are set, copyLink() does nothing.
    void setLinkHandling(LinkMaker makeLink, LinkCopier copyLink);

    SiteStore &sites() const { return m_sites; }
    const StorageSite &draft() const { return m_draft; }
    QUuid selectedSiteId() const { return m_selectedSiteId; }
    QString status() const { return m_status; }
    bool isConnected() const { return m_connected; }
    bool isBusy() const { return m_busy > 0; }
    QString localPath() const { return m_localPath; }
    const ShownRows<LocalItem> &localItems() const { return m_localItems; }
    QString remotePath() const { return m_remotePath; }
    const ShownRows<RemoteItem> &remoteItems() const { return m_remoteItems; }
    const QList<TransferEntry> &jobs() const { return m_queue.jobs(); } // newest first
    const std::optional<HostKeyQuestion> &hostKeyQuestion() const { return m_hostKeyQuestion; }
    const std::optional<ReplaceQuestion> &replaceQuestion() const { return m_queue.replaceQuestion(); }
    // A key's passphrase or a server's login prompt, waiting for the user's answer.
    const std::optional<LoginQuestion> &loginQuestion() const { return m_loginQuestion; }
    // The site the remote pane shows and remote actions act on; empty while not connected.
    QString connectedSiteName() const { return m_connected ? m_connectedSite.name : QString(); }
    // The connected site sends its password and files in the clear (an FTP site without TLS).
    bool isConnectionUnencrypted() const
    {
        return m_connected && m_connectedSite.kind == StorageKind::ftp && m_connectedSite.tls == TlsMode::none;
    }

    // --- sites and the connection form
    void setDraft(const StorageSite &draft); // the form's fields, as edited
    // A new protocol: an empty host becomes the kind's public endpoint, an empty or default port
    // the kind's default port; whatever else the user typed stays.
    // A change to FTP also chooses FTP's default encryption (explicit TLS).
    void changeDraftKind(StorageKind kind);
    // FTP's encryption; an empty or default port follows it (21, or 990 for implicit TLS).
    void changeDraftTls(TlsMode tls);
    // Another site than the connected one disconnects first, so that the form and the remote pane
    // never show two different sites; transfers already asked for go on over their own connection.
    void selectSite(const StorageSite &site);
    void newSite(StorageKind kind);
    void saveDraft();
    void deleteDraft();
    // What the user confirms before deleteDraft().
    QString deleteSiteQuestion() const;
    // Whether the form holds something its saved site does not (for a site never saved: anything
    // beyond the kind's blank form), and what the user is asked before it would be dropped.
    bool draftHasUnsavedEdits() const;
    QString unsavedDraftQuestion() const;
    // A saved site picked to be used at once (double click, Return): selected and connected.
    QCoro::Task<> connectSavedSite(StorageSite site);
    // The first saved site when nothing is selected yet (the window does this when it opens).
    void selectFirstSiteIfNone();

    // --- what the panes show: localItems() and remoteItems() are the rows of the listing that
    // pass the pane's filter and the hidden choice, in the pane's order. The order of each pane
    // and the hidden choice are remembered across runs; a filter lasts until the pane's folder
    // changes.
    enum class Pane { local, remote };
    Q_ENUM(Pane)
    SortChoice sortChoice(Pane pane) const;
    void sortBy(Pane pane, SortChoice sort);
    QString filter(Pane pane) const;
    void setFilter(Pane pane, const QString &text);
    bool showsHidden() const { return m_localOrder.showsHidden(); }
    void setShowHidden(bool show);

    // --- local pane
    QCoro::Task<> refreshLocal();
    void localUp();
    void openLocal(const LocalItem &item);
    void mkdirLocal(const QString &name);

    // --- remote pane. Each runs until its first wait and returns; the rest runs as a task on the UI
    // thread (arguments are taken by value for that reason).
    QCoro::Task<> connectSite();
    QCoro::Task<> disconnectSite();
    // Lists the remote folder again and shows the count in the status; with showCount false the
    // status keeps the failure it shows (a delete or transfer that failed just before).
    QCoro::Task<> reloadRemote(bool showCount = true); // throws what the listing threw
    QCoro::Task<> refreshRemote(bool showCount = true); // the same, a failure only shown in the status
    QCoro::Task<> openRemote(RemoteItem item);
    QCoro::Task<> remoteUp();
    QCoro::Task<> upload(QList<LocalItem> items);
    QCoro::Task<> download(QList<RemoteItem> items);
    QCoro::Task<> deleteRemote(QList<RemoteItem> items);
    // Whether a delete of files is confirmed first (the setting tesmor.askBeforeDeleting, on unless
    // set off); a delete of folders always is.
    static bool asksBeforeDeleting();
    // What the user confirms before deleteRemote(items) of files: the items and the site they go from.
    QString deleteQuestion(const QList<RemoteItem> &items) const;
    // The user's Delete: folders are walked on the worker and counted, then deleteConfirmationAsked
    // names what would go ("Delete 12 files and 3 folders from SITE?"); files alone are deleted at
    // once when no question is wanted.
    QCoro::Task<> requestDelete(QList<RemoteItem> items);

    // Rename within the folder; a name that is taken is refused, never replaced. On object stores
    // a rename copies, then deletes (renameNote() says so).
    QCoro::Task<> renameRemote(RemoteItem item, QString name);
    QCoro::Task<> renameLocal(LocalItem item, QString name);
    // What the window tells before a rename on the connected site; empty where a rename is one step.
    QString renameNote() const;
    QCoro::Task<> mkdirRemote(QString name);
    // The link to a remote file goes on the clipboard; the status says so, or why there is none.
    void copyLink(const RemoteItem &item);

    // --- remote edit and permissions
    // Downloads a remote file into a copy of its own, asks for it to be opened with the desktop's
    // application (openFileRequested) and sends every saved state of it back to the file, each as
    // an upload of the transfer list, until the watching ends: on stopEditing(), on disconnect, or
    // when the browser is dropped. The copies are removed then.
    QCoro::Task<> editRemote(RemoteItem item);
    const RemoteEdits &edits() const { return m_edits; }
    void stopEditing() { m_edits.stopAll(); }
    // The connected site's files have permission bits (FTP, SFTP).
    bool hasPermissions() const
    {
        return m_connected && (m_connectedSite.kind == StorageKind::ftp || m_connectedSite.kind == StorageKind::sftp);
    }
    // Sets the permission bits (07777) of the items; the status says how it went.
    QCoro::Task<> chmodRemote(QList<RemoteItem> items, int mode);

    // --- transfers
    // Stops a running job; a waiting one ends "Cancelled" and never starts.
    void cancelJob(const QUuid &id) { m_queue.cancelJob(id); }
    // The answer to hostKeyQuestion().
    void answerHostKey(bool trust);
    // The answer to replaceQuestion().
    void answerReplace(ReplaceAnswer answer) { m_queue.answerReplace(answer); }
    // The answer to loginQuestion(); nullopt: cancelled.
    void answerLogin(const std::optional<QString> &answer);

    // --- transfers an earlier run left unfinished (see TransferJournal)
    // Reads them once the saved sites can be read; an unreadable list is kept aside and the status says so.
    void restoreInterrupted();
    const QList<InterruptedTransfer> &interruptedTransfers() const { return m_journal.interrupted(); }
    // Runs one again as a job of the transfer list, over the connection of its site (the one the
    // remote pane shows, or one of its own), continuing what its temporary file holds where the
    // kind can; a file at its destination is replaced only when the user says so.
    QCoro::Task<> resumeInterrupted(QUuid id);
    // Forgets one, with the temporary file a download left.
    void removeInterrupted(const QUuid &id);

    // The name "Keep both" gives: "NAME (n).ext" with the smallest n that `taken` does not know.
    static QString keepBothName(const QString &name, const std::function<bool(const QString &)> &taken)
    {
        return tesmor::keepBothName(name, taken);
    }

    // Local files (absolute paths) as rows of the local pane: what a file manager drops on us.
    static QList<LocalItem> localItemsAt(const QStringList &paths);
    // A name that stays inside the folder it is joined to: not empty, ".", "..", no separator, no NUL.
    static bool isPlainName(const QString &name);

Q_SIGNALS:
    void draftChanged();
    void selectedSiteIdChanged();
    void statusChanged();
    void connectedChanged();
    void busyChanged();
    void localPathChanged();
    void localItemsChanged();
    void remotePathChanged();
    void remoteItemsChanged();
    void sortChanged(tesmor::FileBrowserModel::Pane pane);
    void filterChanged(tesmor::FileBrowserModel::Pane pane);
    void showHiddenChanged();
    void jobAdded();                 // at the front of jobs()
    void jobChanged(const QUuid &id); // status or progress of one job
    void batchFinished(const tesmor::TransferBatch &batch);
    void hostKeyQuestionChanged();
    void replaceQuestionChanged();
    void loginQuestionChanged();
    // The delete of `items` waits for the user's yes to `question`.
    void deleteConfirmationAsked(const QString &question, const QList<tesmor::RemoteItem> &items);
    // A local file to hand to the desktop's default application.
    void openFileRequested(const QString &path);
    void interruptedTransfersChanged();

private:
    using Answer = std::shared_ptr<std::promise<bool>>;

    static bool isObjectStore(StorageKind kind);
    void setStatus(const QString &status);
    void setConnected(bool connected);
    void setLocalPath(const QString &path);
    void setRemotePath(const QString &path);
    void setLocalListing(QList<LocalItem> items);
    void setRemoteListing(QList<RemoteItem> items);
    RowOrder &order(Pane pane) { return pane == Pane::local ? m_localOrder : m_remoteOrder; }
    const RowOrder &order(Pane pane) const { return pane == Pane::local ? m_localOrder : m_remoteOrder; }
    // The rows of the pane again, after its listing or its order changed.
    void showRows(Pane pane);
    void clearFilter(Pane pane);
    void restoreRowChoices();
    void changeBusy(int delta);
    // Runs `work` on the client's worker, busy meanwhile: its failure, if any.
    QCoro::Task<Outcome> whileBusy(std::shared_ptr<StorageClient> client, std::function<void()> work);
    QString startPath(const StorageSite &site) const;
    HostKeyApproval hostKeyApproval();
    void askHostKey(const NewHostKey &key, Answer answer);
    using LoginAnswer = std::shared_ptr<std::promise<std::optional<QString>>>;
    LoginPrompt loginPrompt();
    void askLogin(const LoginQuestion &question, LoginAnswer answer);

    // Runs `act` on each item in turn over the browsing connection; a failure shows in the status
    // (`failedText` of the item and the reason) and the rest go on. True when none failed.
    using ItemAction = std::function<void(StorageClient &client, const RemoteItem &item)>;
    using FailedText = std::function<QString(const RemoteItem &item, const QString &reason)>;
    QCoro::Task<bool> actOnEach(QList<RemoteItem> items, ItemAction act, FailedText failedText);
    QCoro::Task<bool> sendEdit(std::shared_ptr<TransferLink> link, QString siteName, QString localPath, QString remotePath);

    SiteStore &m_sites;
    const ClientMaker m_makeClient;
    LinkMaker m_makeLink;
    LinkCopier m_copyLink;
    StorageSite m_draft;
    QUuid m_selectedSiteId;
    QString m_status;
    bool m_connected = false;
    int m_busy = 0;
    QString m_localPath;
    QList<LocalItem> m_localListing;
    ShownRows<LocalItem> m_localItems;
    RowOrder m_localOrder;
    quint64 m_localGeneration = 0; // the newest local listing wins
    QString m_remotePath;
    QList<RemoteItem> m_remoteListing;
    ShownRows<RemoteItem> m_remoteItems;
    RowOrder m_remoteOrder;
    TransferQueue m_queue;
    TransferJournal m_journal; // of m_queue's jobs
    RemoteEdits m_edits; // sends through m_queue

    quint64 m_session = 0; // each connect or disconnect starts one; a later one wins
    std::shared_ptr<StorageClient> m_client; // browsing
    StorageSite m_connectedSite;
    std::shared_ptr<TransferLink> m_transfers; // the second connection, for transfers

    std::optional<HostKeyQuestion> m_hostKeyQuestion;
    Answer m_hostKeyAnswer;
    std::optional<LoginQuestion> m_loginQuestion;
    LoginAnswer m_loginAnswer;
    QString m_connectingName;
    QThreadPool m_disk; // local listings
};

} // namespace tesmor

#pragma once

#include "storage/StorageClient.h"
#include "storage/StorageModel.h"

#include <QDateTime>
#include <QElapsedTimer>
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

// One row of the transfer list: the job as the user reads it, and how far it has got.
struct TransferEntry {
    TransferJob job;
    qint64 bytesDone = 0;
    qint64 bytesTotal = -1; // -1 while unknown
    double bytesPerSecond = 0;
    bool waiting = false; // queued behind earlier jobs of its batch; not handed to a client yet
};

// What the user decides when a transfer would replace a file that is already there.
enum class ReplaceAnswer {
    skip,       // leave the file there, move nothing
    replace,    // this one
    replaceAll, // this one and every later one of the same batch, without asking again
    keepBoth,   // move it under the next free name: "NAME (1).ext", "NAME (2).ext", ...
};

// A transfer that would replace a file: both files, as the user compares them.
struct ReplaceQuestion {
    TransferKind kind = TransferKind::upload; // upload: the site's file would go; download: the local one
    QString name;
    QString siteName;
    qint64 existingSize = 0;
    std::optional<QDateTime> existingModified;
    qint64 incomingSize = 0;
    std::optional<QDateTime> incomingModified;
    bool moreInBatch = false; // later files of the same batch could be replaced too
};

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

public:
    // Makes an unconnected client for a site; new hosts are put to `approve`.
    using ClientMaker = std::function<std::shared_ptr<StorageClient>(const StorageSite &site, HostKeyApproval approve)>;

    FileBrowserModel(SiteStore &sites, ClientMaker makeClient, const QString &homePath, QObject *parent = nullptr);
    ~FileBrowserModel() override;

    // The link others can open for a file of a site (made from the site alone, nothing is sent);
    // throws StorageError with the text the user sees.
    using LinkMaker = std::function<QString(const StorageSite &site, const QString &path)>;
    // Puts a link on the clipboard and into the history.
    using LinkCopier = std::function<void(const QString &link)>;
    // Until these are set, copyLink() does nothing.
    void setLinkHandling(LinkMaker makeLink, LinkCopier copyLink);
    // Whether a deletion of remote files is confirmed first, asked at each deletion; without a
    // call, always.
    void setDeletionConfirmed(std::function<bool()> asks) { m_asksBeforeDeleting = std::move(asks); }
    bool asksBeforeDeleting() const { return !m_asksBeforeDeleting || m_asksBeforeDeleting(); }

    SiteStore &sites() const { return m_sites; }
    const StorageSite &draft() const { return m_draft; }
    QUuid selectedSiteId() const { return m_selectedSiteId; }
    QString status() const { return m_status; }
    bool isConnected() const { return m_connected; }
    bool isBusy() const { return m_busy > 0; }
    QString localPath() const { return m_localPath; }
    const QList<LocalItem> &localItems() const { return m_localItems; }
    QString remotePath() const { return m_remotePath; }
    const QList<RemoteItem> &remoteItems() const { return m_remoteItems; }
    const QList<TransferEntry> &jobs() const { return m_jobs; } // newest first
    const std::optional<HostKeyQuestion> &hostKeyQuestion() const { return m_hostKeyQuestion; }
    const std::optional<ReplaceQuestion> &replaceQuestion() const { return m_replaceQuestion; }
    // The site the remote pane shows and remote actions act on; empty while not connected.
    QString connectedSiteName() const { return m_connected ? m_connectedSite.name : QString(); }

    // --- sites and the connection form
    void setDraft(const StorageSite &draft); // the form's fields, as edited
    // A new protocol: an empty host becomes the kind's public endpoint, an empty or default port
    // the kind's default port; whatever else the user typed stays.
    void changeDraftKind(StorageKind kind);
    // Another site than the connected one disconnects first, so that the form and the remote pane
    // never show two different sites; transfers already asked for go on over their own connection.
    void selectSite(const StorageSite &site);
    void newSite(StorageKind kind);
    void saveDraft();
    void deleteDraft();
    // What the user confirms before deleteDraft().
    QString deleteSiteQuestion() const;
    // The first saved site when nothing is selected yet (the window does this when it opens).
    void selectFirstSiteIfNone();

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
    // What the user confirms before deleteRemote(items): the items and the site they go from.
    QString deleteQuestion(const QList<RemoteItem> &items) const;
    QCoro::Task<> mkdirRemote(QString name);
    // The link to a remote file goes on the clipboard; the status says so, or why there is none.
    void copyLink(const RemoteItem &item);

    // --- transfers
    // Stops a running job; a waiting one ends "Cancelled" and never starts.
    void cancelJob(const QUuid &id);
    // The answer to hostKeyQuestion().
    void answerHostKey(bool trust);
    // The answer to replaceQuestion().
    void answerReplace(ReplaceAnswer answer);

    // The name "Keep both" gives: "NAME (n).ext" with the smallest n that `taken` does not know.
    static QString keepBothName(const QString &name, const std::function<bool(const QString &)> &taken);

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
    void jobAdded();                 // at the front of jobs()
    void jobChanged(const QUuid &id); // status or progress of one job
    void hostKeyQuestionChanged();
    void replaceQuestionChanged();
    // A local file to hand to the desktop's default application.
    void openFileRequested(const QString &path);

private:
    struct TransferLink;
    struct Running;
    struct PendingReplace;
    using Answer = std::shared_ptr<std::promise<bool>>;

    void setStatus(const QString &status);
    void setConnected(bool connected);
    void setLocalPath(const QString &path);
    void setRemotePath(const QString &path);
    void setRemoteItems(QList<RemoteItem> items);
    void changeBusy(int delta);
    QString startPath(const StorageSite &site) const;
    HostKeyApproval hostKeyApproval();
    void askHostKey(const NewHostKey &key, Answer answer);

    // Every job of a batch is listed (waiting) when the batch is asked for, so any of them can be
    // cancelled before its turn; ids in the batch's order.
    QList<QUuid> addWaitingJobs(TransferKind kind, const QStringList &names);
    // The job's turn: false when it was cancelled while it waited.
    bool startJob(const QUuid &id);
    void finishJob(const QUuid &id, const QString &status, bool failed);
    void renameJob(const QUuid &id, const QString &name);
    // A file of a batch that is already there: the name to write it under (its own, or a free one
    // for "Keep both"), or none when the user skips it (its job then ends "Skipped"). Asks unless
    // an earlier "Replace all" of the batch answered already.
    using Taken = std::function<bool(const QString &name)>;
    QCoro::Task<std::optional<QString>> settleExisting(std::shared_ptr<bool> replaceAll, QUuid jobId,
                                                       ReplaceQuestion question, Taken taken);
    QCoro::Task<ReplaceAnswer> askReplace(ReplaceQuestion question);
    // Folders are not transferred (yet): says which were left out of a transfer.
    template<typename Item> void leaveOutFolders(QList<Item> &items, TransferKind kind);
    void reportProgress(const QUuid &id, qint64 done, qint64 total);
    TransferEntry *findJob(const QUuid &id);
    std::shared_ptr<Running> startRunning(const QUuid &id);
    using Move = std::function<void(StorageClient &, const TransferControl &)>; // one transfer, on the worker
    QCoro::Task<> transfer(std::shared_ptr<TransferLink> link, QUuid jobId, Move move);

    SiteStore &m_sites;
    const ClientMaker m_makeClient;
    LinkMaker m_makeLink;
    LinkCopier m_copyLink;
    StorageSite m_draft;
    QUuid m_selectedSiteId;
    QString m_status;
    bool m_connected = false;
    int m_busy = 0;
    std::function<bool()> m_asksBeforeDeleting;
    QString m_localPath;
    QList<LocalItem> m_localItems;
    quint64 m_localGeneration = 0; // the newest local listing wins
    QString m_remotePath;
    QList<RemoteItem> m_remoteItems;
    QList<TransferEntry> m_jobs;
    QHash<QUuid, std::shared_ptr<Running>> m_running; // transfers on their way

    quint64 m_session = 0; // each connect or disconnect starts one; a later one wins
    std::shared_ptr<StorageClient> m_client; // browsing
    StorageSite m_connectedSite;
    std::shared_ptr<TransferLink> m_transfers; // the second connection, for transfers

    std::optional<HostKeyQuestion> m_hostKeyQuestion;
    Answer m_hostKeyAnswer;
    std::optional<ReplaceQuestion> m_replaceQuestion;
    std::shared_ptr<PendingReplace> m_replaceAnswer; // of the question shown
    QString m_connectingName;
    QThreadPool m_disk; // local listings
};

} // namespace tesmor

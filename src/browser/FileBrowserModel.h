#pragma once

#include "storage/StorageClient.h"
#include "storage/StorageModel.h"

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

    // --- sites and the connection form
    void setDraft(const StorageSite &draft); // the form's fields, as edited
    // A new protocol: an empty host becomes the kind's public endpoint, an empty or default port
    // the kind's default port; whatever else the user typed stays.
    void changeDraftKind(StorageKind kind);
    void selectSite(const StorageSite &site);
    void newSite(StorageKind kind);
    void saveDraft();
    void deleteDraft();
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
    QCoro::Task<> reloadRemote(); // throws what the listing threw
    QCoro::Task<> refreshRemote(); // the same, a failure only shown in the status
    QCoro::Task<> openRemote(RemoteItem item);
    QCoro::Task<> remoteUp();
    QCoro::Task<> upload(QList<LocalItem> items);
    QCoro::Task<> download(QList<RemoteItem> items);
    QCoro::Task<> deleteRemote(QList<RemoteItem> items);
    QCoro::Task<> mkdirRemote(QString name);

    // --- transfers
    void cancelJob(const QUuid &id);
    // The answer to hostKeyQuestion().
    void answerHostKey(bool trust);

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
    // A local file to hand to the desktop's default application.
    void openFileRequested(const QString &path);

private:
    struct TransferLink;
    struct Running;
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

    QUuid addJob(TransferKind kind, const QString &name);
    void finishJob(const QUuid &id, const QString &status, bool failed);
    void reportProgress(const QUuid &id, qint64 done, qint64 total);
    TransferEntry *findJob(const QUuid &id);
    std::shared_ptr<Running> startRunning(const QUuid &id);
    using Move = std::function<void(StorageClient &, const TransferControl &)>; // one transfer, on the worker
    QCoro::Task<> transfer(std::shared_ptr<TransferLink> link, QUuid jobId, Move move);

    SiteStore &m_sites;
    const ClientMaker m_makeClient;
    StorageSite m_draft;
    QUuid m_selectedSiteId;
    QString m_status;
    bool m_connected = false;
    int m_busy = 0;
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
    QString m_connectingName;
    QThreadPool m_disk; // local listings
};

} // namespace tesmor

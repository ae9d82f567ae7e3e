/*
 * Keeps the browser's state: the draft and connected site, the remote client and a second client
 * for transfers, both panes' paths and listings, the status line and a busy count, each published
 * through its change signal. Remote work runs on the client's worker thread through awaited
 * coroutines. After each await the model checks that it still exists and that the session, client
 * and path are still the ones the work began with, so late results are dropped. Host key and login
 * questions come from worker threads, are posted to the model's thread, and block until
 * answerHostKey or answerLogin is called.
 */
#include "browser/FileBrowserModel.h"

#include "async/RunOn.h"
#include "browser/BrowserTexts.h"
#include "storage/DisplayName.h"
#include "storage/FolderTree.h"
#include "storage/SiteStore.h"
#include "storage/StorageError.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>

namespace tesmor {

// GCC 12 destroys a temporary built inside a co_await expression twice: arguments of awaited
// calls are built as named values first and moved in.

namespace {

// The status before any connection and after each disconnect.
const QString disconnectedText = QStringLiteral("Disconnected");

QString itemCountText(qsizetype count)
{
    // "1 item" for exactly one, otherwise the plural: "0 items", "5 items".
    return QString::number(count) + (count == 1 ? QStringLiteral(" item") : QStringLiteral(" items"));
}

} // namespace

bool FileBrowserModel::isObjectStore(StorageKind kind)
{
    // These three kinds are the ones that start at the bucket, cannot go above an empty path and
    // carry the rename note.
    return kind == StorageKind::wasabi || kind == StorageKind::s3 || kind == StorageKind::azure;
}

// The journal lives in the same folder as the site file and reads the site store's key through a
// callback, at the time it needs it. The draft starts as the first saved site, which is also
// selected, or as a blank site of the default kind when none is saved.
FileBrowserModel::FileBrowserModel(SiteStore &sites, ClientMaker makeClient, const QString &homePath, QObject *parent)
    : QObject(parent)
    , m_sites(sites)
    , m_makeClient(std::move(makeClient))
    , m_status(disconnectedText)
    , m_localPath(QDir(homePath).absolutePath())
    , m_journal(QFileInfo(sites.filePath()).absolutePath(), [this] { return m_sites.key(); })
{
    // A single thread runs local listings, renames and removals in the order they were asked for.
    m_disk.setMaxThreadCount(1);
    connect(&m_queue, &TransferQueue::jobAdded, this, &FileBrowserModel::jobAdded);
    connect(&m_queue, &TransferQueue::jobChanged, this, &FileBrowserModel::jobChanged);
    connect(&m_queue, &TransferQueue::replaceQuestionChanged, this, &FileBrowserModel::replaceQuestionChanged);
    connect(&m_queue, &TransferQueue::batchFinished, this, &FileBrowserModel::batchFinished);
    connect(&m_queue, &TransferQueue::transferFailed, this, &FileBrowserModel::setStatus);
    // A job that has finished is forgotten by the journal, so only unfinished ones count as
    // interrupted.
    connect(&m_queue, &TransferQueue::jobChanged, this, [this](const QUuid &id) {
        const TransferEntry *entry = m_queue.findJob(id);
        if (entry && entry->job.done)
            m_journal.forget(id);
    });
    connect(&m_journal, &TransferJournal::interruptedChanged, this, &FileBrowserModel::interruptedTransfersChanged);
    restoreRowChoices();
    if (!m_sites.sites().isEmpty()) {
        m_draft = m_sites.sites().first();
        m_selectedSiteId = m_draft.id;
    } else {
        m_draft = StorageSite::blank(StorageKind::wasabi);
    }
    refreshLocal();
    restoreInterrupted();
}

FileBrowserModel::~FileBrowserModel()
{
    // A worker waiting for the user's answer must not wait for ever.
    if (m_hostKeyAnswer)
        m_hostKeyAnswer->set_value(false);
    if (m_loginAnswer)
        m_loginAnswer->set_value(std::nullopt);
    // Waits for disk jobs still running, since some of them use members of this model.
    m_disk.waitForDone();
}

// ---------------------------------------------------------------- remote pane

QString FileBrowserModel::startPath(const StorageSite &site) const
{
    // FTP starts at "/" and SFTP at "." unless the site names a path; object stores start at the
    // bucket.
    switch (site.kind) {
    case StorageKind::ftp:
        return site.initialPath.isEmpty() ? QStringLiteral("/") : site.initialPath;
    case StorageKind::sftp:
        return site.initialPath.isEmpty() ? QStringLiteral(".") : site.initialPath;
    case StorageKind::wasabi:
    case StorageKind::s3:
    case StorageKind::azure:
        break;
    }
    return site.bucket;
}

// Connects to the draft as it is now. The session number lets a disconnect or newer connect made
// meanwhile win: the late result is dropped and only the busy count is balanced. On success the
// pane gets the client and the transfers get a second client of their own, then the start path is
// resolved and listed. Any failure in those steps disconnects the pane again and shows the reason.
QCoro::Task<> FileBrowserModel::connectSite()
{
    QPointer<FileBrowserModel> self(this);
    const StorageSite site = m_draft;
    const quint64 session = ++m_session;
    changeBusy(+1);
    setStatus(QStringLiteral("Connecting…"));
    m_connectingName = site.name;

    // The previous connection is dropped first, along with its transfer link and edits, and its
    // disconnect is awaited.
    if (std::shared_ptr<StorageClient> previous = std::exchange(m_client, nullptr)) {
        m_transfers.reset();
        m_edits.stopAll();
        co_await runOn(previous->worker(), [client = previous.get()] { client->disconnect(); });
        if (!self)
            co_return;
    }

    std::shared_ptr<StorageClient> client;
    std::exception_ptr failure;
    try {
        // Making the client may throw as well as connecting it; both end up in failure.
        client = m_makeClient(site, hostKeyApproval(), loginPrompt());
        co_await runOn(client->worker(), [c = client.get()] { c->connect(); });
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (session != m_session) { // disconnected or connected elsewhere meanwhile
        changeBusy(-1);
        co_return;
    }
    if (!failure) {
        m_client = client;
        m_connectedSite = site;
        m_transfers = std::make_shared<TransferLink>();
        // The transfer client is only made here, not connected.
        m_transfers->client = m_makeClient(site, hostKeyApproval(), loginPrompt());
        setConnected(true);
        setRemotePath(startPath(site));
        try {
            // "." reads as nothing: the pane shows the folder it stands for.
            auto resolve = [c = client.get(), start = m_remotePath] { return c->absolutePath(start); };
            // Resolved on the worker, e.g. "." becomes the absolute home folder of the login.
            QString absolute = co_await runOn(client->worker(), std::move(resolve));
            if (!self)
                co_return;
            if (session == m_session) {
                setRemotePath(absolute);
                // reloadRemote rethrows a listing failure, which lands in the catch below and
                // drops the connection.
                co_await reloadRemote();
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!self)
        co_return;
    if (session != m_session) {
        changeBusy(-1);
        co_return;
    }
    if (failure) {
        // A client that connected but could not list is dropped as it is.
        m_client.reset();
        m_transfers.reset();
        setConnected(false);
        setStatus(describe(failure));
    } else {
        setStatus(QStringLiteral("Connected to ") + site.name);
    }
    changeBusy(-1);
}

QCoro::Task<> FileBrowserModel::disconnectSite()
{
    // Raising the session makes a connect still on its way drop its result when it resumes.
    ++m_session; // a connect on its way is dropped
    // Transfers that run keep their own connection until they end. The pane lets go at once: it
    // must not show a site that remote actions no longer reach.
    m_transfers.reset();
    m_edits.stopAll(); // edits are sent over that connection
    const std::shared_ptr<StorageClient> client = std::exchange(m_client, nullptr);
    setConnected(false);
    // The listing is cleared and the state published before the old client's disconnect is
    // awaited.
    setRemoteListing({});
    setStatus(disconnectedText);
    if (client)
        co_await runOn(client->worker(), [c = client.get()] { c->disconnect(); });
}

// Lists the current folder on the client's worker. Unlike refreshRemote it rethrows a failure to
// its caller, after putting it in the status if the client is still the current one.
QCoro::Task<> FileBrowserModel::reloadRemote(bool showCount)
{
    if (!m_client)
        co_return;
    const std::shared_ptr<StorageClient> client = m_client;
    const QString path = m_remotePath;
    QPointer<FileBrowserModel> self(this);
    changeBusy(+1);
    QList<RemoteItem> items;
    std::exception_ptr failure;
    try {
        auto list = [c = client.get(), path] { return c->list(path); };
        items = co_await runOn(client->worker(), std::move(list));
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        changeBusy(-1);
        // Failures of a site already dropped do not overwrite the status of the current one.
        if (failure && client == m_client)
            setStatus(describe(failure));
    }
    if (failure)
        std::rethrow_exception(failure);
    if (!self)
        co_return;
    // A listing of a folder the user has already left, or of a site since dropped, shows nothing.
    if (client != m_client || path != m_remotePath)
        co_return;
    const qsizetype count = items.size();
    // The count is taken first, because the list is moved into the listing.
    setRemoteListing(std::move(items));
    if (showCount)
        setStatus(itemCountText(count));
}

// For callers that only need the pane updated: failures were already shown by reloadRemote.
QCoro::Task<> FileBrowserModel::refreshRemote(bool showCount)
{
    try {
        co_await reloadRemote(showCount);
    } catch (...) {
        // already in the status line
    }
}

QCoro::Task<> FileBrowserModel::openRemote(RemoteItem item)
{
    if (item.isDir) {
        setRemotePath(item.path);
        co_await refreshRemote();
    } else {
        QList<RemoteItem> items;
        // A file opened in the remote pane is downloaded through the usual path, as a one-item
        // list.
        items.append(std::move(item));
        co_await download(std::move(items));
    }
}

QCoro::Task<> FileBrowserModel::remoteUp()
{
    // Without a connection the draft's kind decides.
    const StorageKind kind = m_client ? m_connectedSite.kind : m_draft.kind;
    if (isObjectStore(kind) && m_remotePath.isEmpty())
        co_return;
    const QString path = normalizeRemotePath(m_remotePath);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // "/a/b" goes to "/a", "/a" to "/", and "bucket/dir" to "bucket"; a path without a slash goes
    // to the empty path, which for FTP and SFTP becomes "/".
    QString parent = slash < 0 ? QString() : slash == 0 ? QStringLiteral("/") : path.left(slash);
    if (!isObjectStore(kind) && parent.isEmpty())
        parent = QStringLiteral("/");
    setRemotePath(parent);
    co_await refreshRemote();
}

bool FileBrowserModel::asksBeforeDeleting()
{
    // Asking is the default when the setting was never written.
    return QSettings().value(QStringLiteral("tesmor.askBeforeDeleting"), true).toBool();
}

// Runs act on each item, one after another on the client's worker, and carries on after a failure,
// reporting each failure in the status. Returns true only when all items succeeded, and false when
// there is no connection.
QCoro::Task<bool> FileBrowserModel::actOnEach(QList<RemoteItem> items, ItemAction act, FailedText failedText)
{
    if (!m_client)
        co_return false;
    const std::shared_ptr<StorageClient> client = m_client;
    QPointer<FileBrowserModel> self(this);
    bool failed = false;
    for (const RemoteItem &item : items) {
        std::exception_ptr failure;
        try {
            // act is captured by reference; it lives in this coroutine's frame for the whole
            // await.
            auto run = [c = client.get(), &act, item] { act(*c, item); };
            co_await runOn(client->worker(), std::move(run));
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return false;
        if (failure) {
            failed = true;
            setStatus(failedText(item, describe(failure)));
        }
    }
    co_return !failed;
}

QCoro::Task<> FileBrowserModel::deleteRemote(QList<RemoteItem> items)
{
    QPointer<FileBrowserModel> self(this);
    // Files are removed with the second argument false; folders go through removeRemoteFolder.
    ItemAction remove = [](StorageClient &client, const RemoteItem &item) {
        if (item.isDir)
            removeRemoteFolder(client, item.path); // a folder goes with all it holds, as confirmed
        else
            client.remove(item.path, false);
    };
    FailedText failed = [](const RemoteItem &item, const QString &reason) {
        return quoted(item.name) + QStringLiteral(" was not deleted — ") + reason;
    };
    const bool done = co_await actOnEach(std::move(items), std::move(remove), std::move(failed));
    if (!self)
        co_return;
    // The list shows what is left; the status keeps saying why something is still there.
    co_await refreshRemote(done);
}

QCoro::Task<> FileBrowserModel::mkdirRemote(QString name)
{
    if (!m_client || name.isEmpty())
        co_return;
    const std::shared_ptr<StorageClient> client = m_client;
    // The new folder goes under the current remote folder, with the joined path normalized.
    const QString path = normalizeRemotePath(m_remotePath + QLatin1Char('/') + name);
    QPointer<FileBrowserModel> self(this);
    std::exception_ptr failure;
    try {
        auto mkdir = [c = client.get(), path] { c->mkdir(path); };
        co_await runOn(client->worker(), std::move(mkdir));
        // Listing failures are caught with the mkdir's own and shown the same way.
        if (self)
            co_await reloadRemote();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && failure)
        setStatus(describe(failure));
}

void FileBrowserModel::setLinkHandling(LinkMaker makeLink, LinkCopier copyLink)
{
    m_makeLink = std::move(makeLink);
    m_copyLink = std::move(copyLink);
}

void FileBrowserModel::copyLink(const RemoteItem &item)
{
    // Nothing happens unless connected and both link callbacks are set.
    if (!m_connected || !m_makeLink || !m_copyLink)
        return;
    if (item.isDir) {
        setStatus(QStringLiteral("Links are made for files, not folders"));
        return;
    }
    // The public URL is no part of the connection: the one the form shows now applies at once.
    StorageSite site = m_connectedSite;
    if (m_draft.id == site.id)
        site.publicURL = m_draft.publicURL;
    try {
        // Errors from making or copying the link become the status.
        m_copyLink(m_makeLink(site, item.path));
        setStatus(QStringLiteral("Link to %1 copied").arg(quoted(item.name)));
    } catch (const std::exception &error) {
        setStatus(QString::fromUtf8(error.what()));
    }
}

// ---------------------------------------------------------------- new servers

HostKeyApproval FileBrowserModel::hostKeyApproval()
{
    // Called on a client's worker thread; it blocks that thread until the question is answered on
    // the model's thread.
    return [this](const NewHostKey &key) {
        auto answer = std::make_shared<std::promise<bool>>();
        std::future<bool> result = answer->get_future();
        // Only the posted call holds the promise: if the model is gone before it runs, the
        // promise breaks and the answer is no.
        QMetaObject::invokeMethod(this, [this, key, answer = std::move(answer)]() mutable { askHostKey(key, std::move(answer)); },
                                  Qt::QueuedConnection);
        try {
            return result.get();
        } catch (const std::future_error &) {
            // A broken promise, from a posted call that never ran, counts as distrust.
            return false;
        }
    };
}

void FileBrowserModel::askHostKey(const NewHostKey &key, Answer answer)
{
    // Refused at once with false, so the waiting worker gives up without a second question.
    if (m_hostKeyAnswer) { // one question at a time; a second server waits for the next try
        answer->set_value(false);
        return;
    }
    m_hostKeyAnswer = std::move(answer);
    // The question carries the name of the site being connected, set when connectSite began.
    m_hostKeyQuestion = HostKeyQuestion{key, m_connectingName};
    Q_EMIT hostKeyQuestionChanged();
}

void FileBrowserModel::answerHostKey(bool trust)
{
    if (!m_hostKeyAnswer)
        return;
    // The pending answer is cleared before it is set, so the next question can be asked as soon as
    // the worker resumes.
    const Answer answer = std::exchange(m_hostKeyAnswer, nullptr);
    m_hostKeyQuestion.reset();
    Q_EMIT hostKeyQuestionChanged();
    answer->set_value(trust);
}

LoginPrompt FileBrowserModel::loginPrompt()
{
    return [this](const LoginQuestion &question) -> std::optional<QString> {
        auto answer = std::make_shared<std::promise<std::optional<QString>>>();
        std::future<std::optional<QString>> result = answer->get_future();
        // As with host keys: if the model is gone before the posted call runs, the answer is none.
        QMetaObject::invokeMethod(
            this, [this, question, answer = std::move(answer)]() mutable { askLogin(question, std::move(answer)); },
            Qt::QueuedConnection);
        try {
            return result.get();
        } catch (const std::future_error &) {
            // A broken promise counts as no answer.
            return std::nullopt;
        }
    };
}

void FileBrowserModel::askLogin(const LoginQuestion &question, LoginAnswer answer)
{
    if (m_loginAnswer) { // one question at a time; the other connection's login gives up
        // Answered at once with no answer, so that connection's login gives up.
        answer->set_value(std::nullopt);
        return;
    }
    m_loginAnswer = std::move(answer);
    m_loginQuestion = question;
    Q_EMIT loginQuestionChanged();
}

void FileBrowserModel::answerLogin(const std::optional<QString> &answer)
{
    if (!m_loginAnswer)
        return;
    // Cleared before it is set, as with host keys.
    const LoginAnswer waiting = std::exchange(m_loginAnswer, nullptr);
    m_loginQuestion.reset();
    Q_EMIT loginQuestionChanged();
    waiting->set_value(answer);
}

// ---------------------------------------------------------------- published state

void FileBrowserModel::setStatus(const QString &status)
{
    // Unchanged text emits nothing.
    if (status == m_status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

void FileBrowserModel::setConnected(bool connected)
{
    if (connected == m_connected)
        return;
    m_connected = connected;
    Q_EMIT connectedChanged();
}

void FileBrowserModel::setLocalPath(const QString &path)
{
    if (path == m_localPath)
        return;
    m_localPath = path;
    // A new folder starts without the old folder's filter.
    clearFilter(Pane::local);
    Q_EMIT localPathChanged();
}

void FileBrowserModel::setRemotePath(const QString &path)
{
    if (path == m_remotePath)
        return;
    m_remotePath = path;
    // A new remote folder starts without the old folder's filter.
    clearFilter(Pane::remote);
    Q_EMIT remotePathChanged();
}

// Emits only when isBusy() changes: +1, +1 signal once, the first -1 does not, the second -1
// signals again.
void FileBrowserModel::changeBusy(int delta)
{
    const bool was = isBusy();
    m_busy += delta;
    if (isBusy() != was)
        Q_EMIT busyChanged();
}

} // namespace tesmor

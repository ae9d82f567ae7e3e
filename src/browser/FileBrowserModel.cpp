#include "browser/FileBrowserModel.h"

#include "async/RunOn.h"
#include "storage/DisplayName.h"
#include "storage/SiteStore.h"
#include "storage/StorageError.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <qcoro/qcorosignal.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <sys/stat.h>

namespace tesmor {

// GCC 12 destroys a temporary built inside a co_await expression twice: arguments of awaited
// calls are built as named values first and moved in.

// The second connection of a site, made unconnected with the first and connected by the first
// transfer that needs it. Transfers of one site share it.
struct FileBrowserModel::TransferLink {
    std::shared_ptr<StorageClient> client;
    std::mutex mutex;
    bool connected = false;

    // On the client's worker.
    void connectOnce()
    {
        const std::lock_guard lock(mutex);
        if (!connected) {
            client->connect();
            connected = true;
        }
    }
};

// The answer to the replace question on show, once the user has given it.
struct FileBrowserModel::PendingReplace {
    std::optional<ReplaceAnswer> answer;
};

// A transfer on its way: the control its client reports to, and the last count reported (written
// on the client's worker, read here when the transfer ends).
struct FileBrowserModel::Running {
    using Report = std::function<void(Running &self, qint64 done, qint64 total)>;

    explicit Running(Report report) : control([this, report](qint64 done, qint64 total) { report(*this, done, total); })
    {
        started.start();
    }

    TransferControl control;
    std::atomic<qint64> done{0};
    std::atomic<qint64> total{-1};
    QElapsedTimer lastReport; // on the worker only
    QElapsedTimer started;
};

namespace {

const QString disconnectedText = QStringLiteral("Disconnected");

// The text a failure shows: StorageError carries the user-facing text, platform errors their own.
QString describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

QString refusedNameText(const QString &name)
{
    return QStringLiteral("Refused: “%1” is not a plain file name").arg(displayName(name));
}

QString quoted(const QString &name)
{
    return QStringLiteral("“") + displayName(name) + QStringLiteral("”");
}

QString itemCountText(qsizetype count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" item") : QStringLiteral(" items"));
}

// A transfer that failed, for the status line (the job in the list shows the reason alone).
QString transferFailedText(TransferKind kind, const QString &name, const QString &reason)
{
    return (kind == TransferKind::upload ? QStringLiteral("Upload of ") : QStringLiteral("Download of ")) + quoted(name)
        + QStringLiteral(" failed — ") + reason;
}

// Something at a local path, even a link that leads nowhere (a download would replace it too).
bool occupied(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool isObjectStore(StorageKind kind)
{
    return kind == StorageKind::wasabi || kind == StorageKind::s3 || kind == StorageKind::azure;
}

QString trimmedOfSpacesAndTabs(const QString &text)
{
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

LocalItem localItemOf(const QFileInfo &info)
{
    const bool isDir = info.isDir();
    const QDateTime modified = info.lastModified();
    return LocalItem{info.fileName(), info.absoluteFilePath(), isDir, isDir ? 0 : info.size(),
                     modified.isValid() ? std::optional<QDateTime>(modified) : std::nullopt};
}

// Folders first, then names in the locale's case-insensitive order; stable.
void sortLocal(QList<LocalItem> &items)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(items.begin(), items.end(), [&](const LocalItem &a, const LocalItem &b) {
        if (a.isDir != b.isDir)
            return a.isDir;
        return collator.compare(a.name, b.name) < 0;
    });
}

// The visible entries of a folder; an unreadable folder lists as empty.
QList<LocalItem> listLocal(const QString &path)
{
    const QFileInfoList entries =
        QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::NoSort);
    QList<LocalItem> items;
    items.reserve(entries.size());
    for (const QFileInfo &info : entries)
        items.append(localItemOf(info));
    sortLocal(items);
    return items;
}

} // namespace

FileBrowserModel::FileBrowserModel(SiteStore &sites, ClientMaker makeClient, const QString &homePath, QObject *parent)
    : QObject(parent)
    , m_sites(sites)
    , m_makeClient(std::move(makeClient))
    , m_status(disconnectedText)
    , m_localPath(QDir(homePath).absolutePath())
{
    m_disk.setMaxThreadCount(1);
    if (!m_sites.sites().isEmpty()) {
        m_draft = m_sites.sites().first();
        m_selectedSiteId = m_draft.id;
    } else {
        m_draft = StorageSite::blank(StorageKind::wasabi);
    }
    refreshLocal();
}

FileBrowserModel::~FileBrowserModel()
{
    // A worker waiting for the user's answer must not wait for ever.
    if (m_hostKeyAnswer)
        m_hostKeyAnswer->set_value(false);
    if (m_loginAnswer)
        m_loginAnswer->set_value(std::nullopt);
    m_disk.waitForDone();
}

// ---------------------------------------------------------------- sites and the connection form

void FileBrowserModel::setDraft(const StorageSite &draft)
{
    if (draft == m_draft)
        return;
    m_draft = draft;
    Q_EMIT draftChanged();
}

void FileBrowserModel::changeDraftKind(StorageKind kind)
{
    if (kind == m_draft.kind)
        return;
    const StorageSite defaults = StorageSite::blank(kind);
    m_draft.kind = kind;
    m_draft.tls = defaults.tls;
    if (m_draft.host.isEmpty())
        m_draft.host = defaults.host;
    if (m_draft.port == 0 || m_draft.port == 21 || m_draft.port == 22 || m_draft.port == 443 || m_draft.port == 990)
        m_draft.port = defaults.port;
    Q_EMIT draftChanged();
}

void FileBrowserModel::changeDraftTls(TlsMode tls)
{
    if (tls == m_draft.tls)
        return;
    if (m_draft.port == 0 || m_draft.port == TlsModes::defaultFtpPort(m_draft.tls))
        m_draft.port = TlsModes::defaultFtpPort(tls);
    m_draft.tls = tls;
    Q_EMIT draftChanged();
}

void FileBrowserModel::selectSite(const StorageSite &site)
{
    if (m_client && site.id != m_connectedSite.id)
        disconnectSite();
    m_draft = site;
    Q_EMIT draftChanged();
    if (m_selectedSiteId != site.id) {
        m_selectedSiteId = site.id;
        Q_EMIT selectedSiteIdChanged();
    }
}

void FileBrowserModel::newSite(StorageKind kind)
{
    selectSite(StorageSite::blank(kind));
}

void FileBrowserModel::saveDraft()
{
    if (trimmedOfSpacesAndTabs(m_draft.name).isEmpty()) {
        m_draft.name = StorageKinds::title(m_draft.kind) + QLatin1Char(' ') + m_draft.host;
        Q_EMIT draftChanged();
    }
    const bool written = m_sites.upsert(m_draft);
    if (m_selectedSiteId != m_draft.id) {
        m_selectedSiteId = m_draft.id;
        Q_EMIT selectedSiteIdChanged();
    }
    // A site that only lives in memory until the next launch is not "saved".
    setStatus(written ? QStringLiteral("Saved ") + m_draft.name
                      : QStringLiteral("Not saved — the site file cannot be written"));
}

void FileBrowserModel::deleteDraft()
{
    m_sites.remove(m_draft.id);
    selectSite(m_sites.sites().isEmpty() ? StorageSite::blank(StorageKind::wasabi) : m_sites.sites().first());
}

QString FileBrowserModel::deleteSiteQuestion() const
{
    return QStringLiteral("Delete the saved site %1?").arg(quoted(m_draft.name));
}

void FileBrowserModel::selectFirstSiteIfNone()
{
    if (m_selectedSiteId.isNull() && !m_sites.sites().isEmpty())
        selectSite(m_sites.sites().first());
}

// ---------------------------------------------------------------- local pane

QCoro::Task<> FileBrowserModel::refreshLocal()
{
    QPointer<FileBrowserModel> self(this);
    const quint64 generation = ++m_localGeneration;
    const QString path = m_localPath;
    auto list = [path] { return listLocal(path); };
    QList<LocalItem> items = co_await runOn(&m_disk, std::move(list));
    if (!self || generation != m_localGeneration)
        co_return; // a newer listing was asked for meanwhile
    m_localItems = std::move(items);
    Q_EMIT localItemsChanged();
}

void FileBrowserModel::localUp()
{
    QDir dir(m_localPath);
    if (dir.cdUp())
        setLocalPath(dir.absolutePath());
    refreshLocal();
}

void FileBrowserModel::openLocal(const LocalItem &item)
{
    if (!item.isDir) {
        Q_EMIT openFileRequested(item.path);
        return;
    }
    setLocalPath(item.path);
    refreshLocal();
}

void FileBrowserModel::mkdirLocal(const QString &name)
{
    if (name.isEmpty())
        return;
    if (!isPlainName(name)) {
        setStatus(refusedNameText(name));
        return;
    }
    const QByteArray path = QFile::encodeName(QDir(m_localPath).filePath(name));
    if (::mkdir(path.constData(), 0777) != 0) // the umask decides, as for any new folder
        setStatus(QStringLiteral("New folder %1 was not made — %2").arg(quoted(name), QString::fromLocal8Bit(strerror(errno))));
    refreshLocal();
}

bool FileBrowserModel::isPlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

QList<LocalItem> FileBrowserModel::localItemsAt(const QStringList &paths)
{
    QList<LocalItem> items;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (info.exists())
            items.append(localItemOf(info));
    }
    return items;
}

// ---------------------------------------------------------------- remote pane

QString FileBrowserModel::startPath(const StorageSite &site) const
{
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

QCoro::Task<> FileBrowserModel::connectSite()
{
    QPointer<FileBrowserModel> self(this);
    const StorageSite site = m_draft;
    const quint64 session = ++m_session;
    changeBusy(+1);
    setStatus(QStringLiteral("Connecting…"));
    m_connectingName = site.name;

    if (std::shared_ptr<StorageClient> previous = std::exchange(m_client, nullptr)) {
        m_transfers.reset();
        co_await runOn(previous->worker(), [client = previous.get()] { client->disconnect(); });
        if (!self)
            co_return;
    }

    std::shared_ptr<StorageClient> client;
    std::exception_ptr failure;
    try {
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
        m_transfers->client = m_makeClient(site, hostKeyApproval(), loginPrompt());
        setConnected(true);
        setRemotePath(startPath(site));
        try {
            // "." reads as nothing: the pane shows the folder it stands for.
            auto resolve = [c = client.get(), start = m_remotePath] { return c->absolutePath(start); };
            QString absolute = co_await runOn(client->worker(), std::move(resolve));
            if (!self)
                co_return;
            if (session == m_session) {
                setRemotePath(absolute);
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
    ++m_session; // a connect on its way is dropped
    // Transfers that run keep their own connection until they end. The pane lets go at once: it
    // must not show a site that remote actions no longer reach.
    m_transfers.reset();
    const std::shared_ptr<StorageClient> client = std::exchange(m_client, nullptr);
    setConnected(false);
    setRemoteItems({});
    setStatus(disconnectedText);
    if (client)
        co_await runOn(client->worker(), [c = client.get()] { c->disconnect(); });
}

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
    setRemoteItems(std::move(items));
    if (showCount)
        setStatus(itemCountText(count));
}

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
        items.append(std::move(item));
        co_await download(std::move(items));
    }
}

QCoro::Task<> FileBrowserModel::remoteUp()
{
    const StorageKind kind = m_client ? m_connectedSite.kind : m_draft.kind;
    if (isObjectStore(kind) && m_remotePath.isEmpty())
        co_return;
    const QString path = normalizeRemotePath(m_remotePath);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    QString parent = slash < 0 ? QString() : slash == 0 ? QStringLiteral("/") : path.left(slash);
    if (!isObjectStore(kind) && parent.isEmpty())
        parent = QStringLiteral("/");
    setRemotePath(parent);
    co_await refreshRemote();
}

template<typename Item>
void FileBrowserModel::leaveOutFolders(QList<Item> &items, TransferKind kind)
{
    QStringList folders;
    for (const Item &item : items) {
        if (item.isDir)
            folders.append(quoted(item.name));
    }
    if (folders.isEmpty())
        return;
    items.removeIf([](const Item &item) { return item.isDir; });
    setStatus((kind == TransferKind::upload ? QStringLiteral("Folders cannot be uploaded yet: ")
                                            : QStringLiteral("Folders cannot be downloaded yet: "))
              + folders.join(QStringLiteral(", ")) + QStringLiteral(" left out"));
}

QCoro::Task<> FileBrowserModel::upload(QList<LocalItem> items)
{
    if (!m_connected || !m_client || !m_transfers)
        co_return;
    const std::shared_ptr<TransferLink> link = m_transfers;
    const std::shared_ptr<StorageClient> browsing = m_client;
    const QString siteName = m_connectedSite.name;
    // The folder the user saw when asking, even if they move on while the files go.
    const QString folder = m_remotePath;
    leaveOutFolders(items, TransferKind::upload);
    if (items.isEmpty())
        co_return;
    QStringList names;
    for (const LocalItem &item : items)
        names.append(item.name);
    const QList<QUuid> ids = addWaitingJobs(TransferKind::upload, names);
    QPointer<FileBrowserModel> self(this);

    // What the folder holds now, not what the pane showed some time ago: nothing is replaced
    // unasked.
    QHash<QString, RemoteItem> present;
    std::exception_ptr failure;
    try {
        auto list = [c = browsing.get(), folder] { return c->list(folder); };
        const QList<RemoteItem> listed = co_await runOn(browsing->worker(), std::move(list));
        for (const RemoteItem &item : listed)
            present.insert(item.name, item);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        const QString reason = QStringLiteral("Not sent: the folder could not be listed — ") + describe(failure);
        for (const QUuid &id : ids)
            finishJob(id, reason, true);
        setStatus(reason);
        co_return;
    }

    const auto replaceAll = std::make_shared<bool>(false);
    bool failed = false;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const TransferEntry *waiting = findJob(ids[i]);
        if (!waiting || waiting->job.done)
            continue; // cancelled before its turn
        QString name = items[i].name;
        if (present.contains(name)) {
            const RemoteItem &there = present[name];
            ReplaceQuestion question{TransferKind::upload, name, siteName, there.size, there.modified,
                                     items[i].size, items[i].modified, i + 1 < items.size()};
            Taken taken = [&present](const QString &candidate) { return present.contains(candidate); };
            const std::optional<QString> settled = co_await settleExisting(replaceAll, ids[i], std::move(question), std::move(taken));
            if (!self)
                co_return;
            if (!settled)
                continue;
            name = *settled;
        }
        if (!startJob(ids[i]))
            continue;
        const QString remote = normalizeRemotePath(folder + QLatin1Char('/') + name);
        Move move = [local = items[i].path, remote](StorageClient &client, const TransferControl &control) {
            client.upload(local, remote, control);
        };
        co_await transfer(link, ids[i], std::move(move));
        if (!self)
            co_return;
        const TransferEntry *entry = findJob(ids[i]);
        failed = failed || (entry && entry->job.failed);
        present.insert(name, RemoteItem{name, remote, false, items[i].size, items[i].modified});
    }
    co_await refreshRemote(!failed);
}

QCoro::Task<> FileBrowserModel::download(QList<RemoteItem> items)
{
    if (!m_client || !m_transfers)
        co_return;
    const std::shared_ptr<TransferLink> link = m_transfers;
    const QString siteName = m_connectedSite.name;
    const QString folder = m_localPath;
    leaveOutFolders(items, TransferKind::download);
    if (items.isEmpty())
        co_return;
    QStringList names;
    for (const RemoteItem &item : items)
        names.append(item.name);
    const QList<QUuid> ids = addWaitingJobs(TransferKind::download, names);
    QPointer<FileBrowserModel> self(this);
    const auto replaceAll = std::make_shared<bool>(false);
    const QDir into(folder);
    for (qsizetype i = 0; i < items.size(); ++i) {
        const TransferEntry *waiting = findJob(ids[i]);
        if (!waiting || waiting->job.done)
            continue; // cancelled before its turn
        // The name comes from the server: it must not lead out of the folder the user sees.
        if (!isPlainName(items[i].name)) {
            finishJob(ids[i], refusedNameText(items[i].name), true);
            continue;
        }
        // A name that is not UTF-8 is saved under its readable form ("caf\xE9.txt").
        QString name = readableName(items[i].name);
        const QFileInfo there(into.filePath(name));
        if (occupied(there.filePath())) {
            const QDateTime modified = there.lastModified();
            ReplaceQuestion question{TransferKind::download, name, siteName, there.size(),
                                     modified.isValid() ? std::optional<QDateTime>(modified) : std::nullopt,
                                     items[i].size, items[i].modified, i + 1 < items.size()};
            Taken taken = [&into](const QString &candidate) { return occupied(into.filePath(candidate)); };
            const std::optional<QString> settled = co_await settleExisting(replaceAll, ids[i], std::move(question), std::move(taken));
            if (!self)
                co_return;
            if (!settled)
                continue;
            name = *settled;
        }
        if (!startJob(ids[i]))
            continue;
        const QString destination = into.filePath(name);
        Move move = [remote = items[i].path, destination](StorageClient &client, const TransferControl &control) {
            client.download(remote, destination, control);
        };
        co_await transfer(link, ids[i], std::move(move));
        if (!self)
            co_return;
    }
    co_await refreshLocal();
}

QString FileBrowserModel::deleteQuestion(const QList<RemoteItem> &items) const
{
    const QString what = items.size() == 1 ? (items.first().isDir ? QStringLiteral("the folder ") : QString()) + quoted(items.first().name)
                                           : QString::number(items.size()) + QStringLiteral(" items");
    return QStringLiteral("Delete %1 from %2?").arg(what, m_connectedSite.name);
}

QCoro::Task<> FileBrowserModel::deleteRemote(QList<RemoteItem> items)
{
    if (!m_client)
        co_return;
    const std::shared_ptr<StorageClient> client = m_client;
    QPointer<FileBrowserModel> self(this);
    bool failed = false;
    for (const RemoteItem &item : items) {
        std::exception_ptr failure;
        try {
            auto remove = [c = client.get(), path = item.path, isDir = item.isDir] { c->remove(path, isDir); };
            co_await runOn(client->worker(), std::move(remove));
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (failure) {
            failed = true;
            setStatus(quoted(item.name) + QStringLiteral(" was not deleted — ") + describe(failure));
        }
    }
    // The list shows what is left; the status keeps saying why something is still there.
    co_await refreshRemote(!failed);
}

QCoro::Task<> FileBrowserModel::mkdirRemote(QString name)
{
    if (!m_client || name.isEmpty())
        co_return;
    const std::shared_ptr<StorageClient> client = m_client;
    const QString path = normalizeRemotePath(m_remotePath + QLatin1Char('/') + name);
    QPointer<FileBrowserModel> self(this);
    std::exception_ptr failure;
    try {
        auto mkdir = [c = client.get(), path] { c->mkdir(path); };
        co_await runOn(client->worker(), std::move(mkdir));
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
        m_copyLink(m_makeLink(site, item.path));
        setStatus(QStringLiteral("Link to %1 copied").arg(quoted(item.name)));
    } catch (const std::exception &error) {
        setStatus(QString::fromUtf8(error.what()));
    }
}

// ---------------------------------------------------------------- transfers

QCoro::Task<> FileBrowserModel::transfer(std::shared_ptr<TransferLink> link, QUuid jobId, Move move)
{
    QPointer<FileBrowserModel> self(this);
    const std::shared_ptr<Running> running = startRunning(jobId);
    const TransferKind kind = findJob(jobId)->job.kind;
    std::exception_ptr failure;
    try {
        auto run = [l = link.get(), r = running.get(), move = std::move(move)] {
            l->connectOnce();
            move(*l->client, r->control);
        };
        co_await runOn(link->client->worker(), std::move(run));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        const QString reason = describe(failure);
        finishJob(jobId, reason, true);
        bool cancelled = false;
        try {
            std::rethrow_exception(failure);
        } catch (const TransferCancelled &) {
            cancelled = true; // the user's own doing, not news
        } catch (...) {
        }
        if (!cancelled) {
            const TransferEntry *entry = findJob(jobId);
            setStatus(transferFailedText(kind, entry ? entry->job.name : QString(), reason));
        }
    } else
        finishJob(jobId, kind == TransferKind::upload ? QStringLiteral("Uploaded") : QStringLiteral("Downloaded"), false);
}

QList<QUuid> FileBrowserModel::addWaitingJobs(TransferKind kind, const QStringList &names)
{
    QList<QUuid> ids;
    OpenBatch batch{{kind, m_connectedSite.name, int(names.size()), 0, {}}, {}};
    for (const QString &name : names) {
        TransferEntry entry;
        entry.job.id = QUuid::createUuid();
        entry.job.kind = kind;
        entry.job.name = name;
        entry.job.status = QStringLiteral("Waiting");
        entry.waiting = true;
        ids.append(entry.job.id);
        batch.unfinished.insert(entry.job.id);
        m_jobs.prepend(entry);
        Q_EMIT jobAdded();
    }
    m_batches.append(std::move(batch));
    return ids;
}

bool FileBrowserModel::startJob(const QUuid &id)
{
    TransferEntry *entry = findJob(id);
    if (!entry || entry->job.done)
        return false;
    entry->waiting = false;
    entry->job.status = entry->job.kind == TransferKind::upload ? QStringLiteral("Uploading") : QStringLiteral("Downloading");
    Q_EMIT jobChanged(id);
    return true;
}

void FileBrowserModel::renameJob(const QUuid &id, const QString &name)
{
    if (TransferEntry *entry = findJob(id)) {
        entry->job.name = name;
        Q_EMIT jobChanged(id);
    }
}

QString FileBrowserModel::keepBothName(const QString &name, const std::function<bool(const QString &)> &taken)
{
    // The number goes before the extension; a name that starts with its only dot has none.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    for (qint64 n = 1;; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(extension);
        if (!taken(candidate))
            return candidate;
    }
}

QCoro::Task<std::optional<QString>> FileBrowserModel::settleExisting(std::shared_ptr<bool> replaceAll, QUuid jobId,
                                                                      ReplaceQuestion question, Taken taken)
{
    if (*replaceAll)
        co_return question.name;
    QPointer<FileBrowserModel> self(this);
    const QString name = question.name;
    const ReplaceAnswer answer = co_await askReplace(std::move(question));
    if (!self)
        co_return std::nullopt;
    switch (answer) {
    case ReplaceAnswer::skip:
        finishJob(jobId, QStringLiteral("Skipped"), false);
        co_return std::nullopt;
    case ReplaceAnswer::replaceAll:
        *replaceAll = true;
        break;
    case ReplaceAnswer::keepBoth: {
        const QString kept = keepBothName(name, taken);
        renameJob(jobId, kept);
        co_return kept;
    }
    case ReplaceAnswer::replace:
        break;
    }
    co_return name;
}

QCoro::Task<ReplaceAnswer> FileBrowserModel::askReplace(ReplaceQuestion question)
{
    QPointer<FileBrowserModel> self(this);
    // One question at a time: another batch's waits until that one is answered.
    while (m_replaceQuestion) {
        co_await qCoro(this, &FileBrowserModel::replaceQuestionChanged);
        if (!self)
            co_return ReplaceAnswer::skip;
    }
    const auto pending = std::make_shared<PendingReplace>();
    m_replaceAnswer = pending;
    m_replaceQuestion = std::move(question);
    Q_EMIT replaceQuestionChanged();
    // The answer may already have come while the question was being announced.
    while (!pending->answer) {
        co_await qCoro(this, &FileBrowserModel::replaceQuestionChanged);
        if (!self)
            co_return ReplaceAnswer::skip;
    }
    co_return *pending->answer;
}

void FileBrowserModel::answerReplace(ReplaceAnswer answer)
{
    if (!m_replaceAnswer)
        return;
    std::exchange(m_replaceAnswer, nullptr)->answer = answer;
    m_replaceQuestion.reset();
    Q_EMIT replaceQuestionChanged();
}

TransferEntry *FileBrowserModel::findJob(const QUuid &id)
{
    for (TransferEntry &entry : m_jobs) {
        if (entry.job.id == id)
            return &entry;
    }
    return nullptr;
}

void FileBrowserModel::finishJob(const QUuid &id, const QString &status, bool failed)
{
    const std::shared_ptr<Running> running = m_running.take(id);
    TransferEntry *entry = findJob(id);
    if (!entry)
        return;
    entry->job.status = status;
    entry->job.done = true;
    entry->job.failed = failed;
    if (running) { // the last count, whether or not its report has come through yet
        entry->bytesDone = running->done.load();
        entry->bytesTotal = running->total.load();
    }
    Q_EMIT jobChanged(id);

    const auto open = std::find_if(m_batches.begin(), m_batches.end(),
                                   [&id](const OpenBatch &batch) { return batch.unfinished.contains(id); });
    if (open == m_batches.end())
        return;
    open->unfinished.remove(id);
    if (failed && open->batch.failed++ == 0)
        open->batch.firstFailure = status;
    if (open->unfinished.isEmpty()) {
        const TransferBatch batch = open->batch;
        m_batches.erase(open);
        Q_EMIT batchFinished(batch);
    }
}

QString TransferBatch::summary() const
{
    if (kind == TransferKind::upload)
        return failed ? QStringLiteral("Upload failed") : QStringLiteral("Upload finished");
    return failed ? QStringLiteral("Download failed") : QStringLiteral("Download finished");
}

QString TransferBatch::body() const
{
    const QString place = (kind == TransferKind::upload ? QStringLiteral("to ") : QStringLiteral("from ")) + siteName;
    const QString count = files == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(files);
    if (!failed)
        return count + QLatin1Char(' ') + place;
    const QString which = failed == files ? count : QStringLiteral("%1 of %2").arg(failed).arg(count);
    return which + QLatin1Char(' ') + place + QStringLiteral(" \u2014 ") + firstFailure;
}

std::shared_ptr<FileBrowserModel::Running> FileBrowserModel::startRunning(const QUuid &id)
{
    auto running = std::make_shared<Running>([this, id](Running &self, qint64 done, qint64 total) {
        self.done = done;
        self.total = total;
        // Clients report every buffer; the list is redrawn at most ten times a second per job.
        if (self.lastReport.isValid() && self.lastReport.elapsed() < 100)
            return;
        self.lastReport.start();
        QMetaObject::invokeMethod(this, [this, id, done, total] { reportProgress(id, done, total); }, Qt::QueuedConnection);
    });
    m_running.insert(id, running);
    return running;
}

void FileBrowserModel::reportProgress(const QUuid &id, qint64 done, qint64 total)
{
    TransferEntry *entry = findJob(id);
    const std::shared_ptr<Running> running = m_running.value(id);
    if (!entry || !running)
        return; // already over
    entry->bytesDone = done;
    entry->bytesTotal = total;
    const qint64 elapsed = running->started.elapsed();
    entry->bytesPerSecond = elapsed > 0 ? double(done) * 1000.0 / double(elapsed) : 0.0;
    Q_EMIT jobChanged(id);
}

void FileBrowserModel::cancelJob(const QUuid &id)
{
    if (const std::shared_ptr<Running> running = m_running.value(id)) {
        running->control.cancel();
        return;
    }
    const TransferEntry *entry = findJob(id);
    if (entry && entry->waiting && !entry->job.done)
        finishJob(id, TransferCancelled().message(), true);
}

// ---------------------------------------------------------------- new servers

HostKeyApproval FileBrowserModel::hostKeyApproval()
{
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
            return false;
        }
    };
}

void FileBrowserModel::askHostKey(const NewHostKey &key, Answer answer)
{
    if (m_hostKeyAnswer) { // one question at a time; a second server waits for the next try
        answer->set_value(false);
        return;
    }
    m_hostKeyAnswer = std::move(answer);
    m_hostKeyQuestion = HostKeyQuestion{key, m_connectingName};
    Q_EMIT hostKeyQuestionChanged();
}

void FileBrowserModel::answerHostKey(bool trust)
{
    if (!m_hostKeyAnswer)
        return;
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
            return std::nullopt;
        }
    };
}

void FileBrowserModel::askLogin(const LoginQuestion &question, LoginAnswer answer)
{
    if (m_loginAnswer) { // one question at a time; the other connection's login gives up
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
    const LoginAnswer waiting = std::exchange(m_loginAnswer, nullptr);
    m_loginQuestion.reset();
    Q_EMIT loginQuestionChanged();
    waiting->set_value(answer);
}

// ---------------------------------------------------------------- published state

void FileBrowserModel::setStatus(const QString &status)
{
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
    Q_EMIT localPathChanged();
}

void FileBrowserModel::setRemotePath(const QString &path)
{
    if (path == m_remotePath)
        return;
    m_remotePath = path;
    Q_EMIT remotePathChanged();
}

void FileBrowserModel::setRemoteItems(QList<RemoteItem> items)
{
    m_remoteItems = std::move(items);
    Q_EMIT remoteItemsChanged();
}

void FileBrowserModel::changeBusy(int delta)
{
    const bool was = isBusy();
    m_busy += delta;
    if (isBusy() != was)
        Q_EMIT busyChanged();
}

} // namespace tesmor

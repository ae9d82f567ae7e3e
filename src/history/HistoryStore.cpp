#include "history/HistoryStore.h"

#include "async/RunOn.h"
#include "crypto/AESGCMBox.h"
#include "crypto/VaultError.h"
#include "platform/FreeMemory.h"
#include "platform/OwnerOnlyFiles.h"
#include "history/UnlockGate.h"
#include "history/VaultFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QScopeGuard>
#include <QSettings>

#include <algorithm>

#include <future>

#include <qcoro/qcorosignal.h>

namespace tesmor {

HistoryRetention HistoryRetention::fromSettings(const QSettings &settings)
{
    HistoryRetention retention;
    bool ok = false;
    const int limit = settings.value(QLatin1String(limitSetting)).toInt(&ok);
    if (ok && limit >= minLimit && limit <= maxLimit)
        retention.limit = limit;
    const int days = settings.value(QLatin1String(daysSetting)).toInt(&ok);
    if (ok && days >= 0)
        retention.days = days;
    return retention;
}

HistoryStore::HistoryStore(const QString &dataRoot, UnlockGate *gate, QObject *parent)
    : QObject(parent)
    , m_root(dataRoot)
    , m_gate(gate)
    , m_vault(std::make_shared<VaultFile>(dataRoot))
{
    // Clips also age while nothing is copied.
    m_ageCheck.setInterval(std::chrono::hours(1));
    connect(&m_ageCheck, &QTimer::timeout, this, [this] { setRetention(m_retention); });
    m_gate->setParent(nullptr);
    m_isUnlocked = m_gate->isUnlocked();
    m_statusText = m_gate->statusText();
    connect(m_gate.get(), &UnlockGate::isUnlockedChanged, this, [this](bool unlocked) {
        m_isUnlocked = unlocked;
        Q_EMIT isUnlockedChanged(unlocked);
    });
    connect(m_gate.get(), &UnlockGate::statusTextChanged, this, &HistoryStore::setStatusText);
    OwnerOnlyFiles::makeFolder(m_root);
    OwnerOnlyFiles::makeFolder(m_root + QStringLiteral("/images"));
}

HistoryStore::~HistoryStore() = default;

QString HistoryStore::imagePath(const QString &filename) const
{
    return m_root + QStringLiteral("/images/") + filename;
}

bool HistoryStore::canWrite() const
{
    return m_gate->isUnlocked() && m_gate->key().has_value();
}

void HistoryStore::setStatusText(const QString &text)
{
    if (m_statusText == text)
        return;
    m_statusText = text;
    Q_EMIT statusTextChanged(text);
}

QCoro::Task<> HistoryStore::unlockOnLaunch()
{
    if (m_unlocking) {
        co_await qCoro(this, &HistoryStore::unlockFinished);
        co_return;
    }
    m_unlocking = true;
    QPointer<HistoryStore> self(this);
    co_await m_gate->unlockIfNeeded();
    if (!self)
        co_return;
    m_isUnlocked = m_gate->isUnlocked();
    setStatusText(m_gate->statusText());
    if (canWrite() && !m_loaded) {
        co_await loadVault();
        if (!self)
            co_return;
        QList<PendingClip> taken;
        taken.swap(m_pending);
        for (auto clip = taken.rbegin(); clip != taken.rend(); ++clip)
            ingest(std::move(*clip));
    }
    m_unlocking = false;
    Q_EMIT unlockFinished();
}

QCoro::Task<> HistoryStore::loadVault()
{
    // Reading, opening and parsing a full vault takes about a second; it runs on the disk worker,
    // behind any write still queued, and the UI thread only swaps the finished list in.
    const VaultKey key = *m_gate->key();
    QPointer<HistoryStore> self(this);
    // Named, not a temporary in the co_await: GCC 12 destroys such a temporary twice.
    auto load = [vault = m_vault, key]() -> std::optional<QList<HistoryItem>> {
        std::optional<QList<HistoryItem>> items;
        try {
            items = vault->load(key);
        } catch (const std::exception &) {
        }
        // The file's bytes, the opened plaintext and the parsed document are gone again: several
        // times the history's size, which the heap would otherwise keep.
        returnFreeMemory();
        return items;
    };
    std::optional<QList<HistoryItem>> loaded = co_await runOn(m_disk.pool(), std::move(load));
    if (!self)
        co_return;
    m_loaded = true;
    if (loaded) {
        m_items = std::move(*loaded);
    } else {
        m_items.clear();
        m_vaultUnreadable = true;
        setStatusText(QStringLiteral("Unlocked \u2014 vault unreadable"));
    }
    m_ageCheck.start();
    if (prune())
        persist(false);
    Q_EMIT itemsChanged();
}

bool HistoryStore::promoteIfDuplicate(const QString &hash)
{
    const auto found = std::find_if(m_items.cbegin(), m_items.cend(),
                                    [&](const HistoryItem &item) { return item.contentHash == hash; });
    if (found == m_items.cend())
        return false;
    moveToFront(found - m_items.cbegin());
    return true;
}

void HistoryStore::moveToFront(qsizetype index)
{
    // A pinned record keeps its place among the pinned; the others' front is after them.
    HistoryItem item = m_items.takeAt(index);
    item.createdAt = QDateTime::currentDateTimeUtc();
    m_items.insert(item.pinned ? index : pinnedCount(), std::move(item));
    Q_EMIT itemsChanged();
    persist(false);
}

qsizetype HistoryStore::pinnedCount() const
{
    const auto firstUnpinned = std::find_if(m_items.cbegin(), m_items.cend(), [](const HistoryItem &item) { return !item.pinned; });
    return firstUnpinned - m_items.cbegin();
}

qsizetype HistoryStore::unpinnedPlace(const QDateTime &createdAt) const
{
    const auto place = std::find_if(m_items.cbegin() + pinnedCount(), m_items.cend(),
                                    [&](const HistoryItem &item) { return item.createdAt < createdAt; });
    return place - m_items.cbegin();
}

namespace {

// A fresh record taken now from `app`; the caller fills in what its kind carries.
HistoryItem newRecord(ClipKind kind, const std::optional<SourceApp> &app, const QString &hash, qint64 byteSize)
{
    HistoryItem item;
    item.id = QUuid::createUuid();
    item.kind = kind;
    item.createdAt = QDateTime::currentDateTimeUtc();
    if (app && !app->bundleId.isEmpty())
        item.bundleId = app->bundleId;
    if (app && !app->appName.isEmpty())
        item.appName = app->appName;
    item.byteSize = byteSize;
    item.contentHash = hash;
    return item;
}

} // namespace

void HistoryStore::addText(const QString &text, const std::optional<SourceApp> &app, const QString &hash,
                           const std::optional<QString> &deletionUrl)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > maxTextLength)
        return;
    const ClipText compact(text);
    HistoryItem item = newRecord(ClipKind::text, app, hash, compact.size());
    item.text = compact;
    item.deletionUrl = deletionUrl;
    ingest({std::move(item), {}});
}

void HistoryStore::addImage(const QByteArray &png, int width, int height, const std::optional<SourceApp> &app,
                            const QString &hash)
{
    if (png.size() > maxImageBytes)
        return;
    HistoryItem item = newRecord(ClipKind::image, app, hash, png.size());
    item.imageFilename = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".enc");
    item.imageWidth = width;
    item.imageHeight = height;
    ingest({std::move(item), png});
}

void HistoryStore::ingest(PendingClip clip)
{
    // Until the vault is loaded a clip waits with those taken while locked: the loaded list
    // would replace one added now.
    if (!m_gate->isUnlocked() || !m_loaded) {
        m_pending.removeIf([&](const PendingClip &held) { return held.item.contentHash == clip.item.contentHash; });
        m_pending.prepend(std::move(clip));
        if (m_pending.size() > maxPending)
            m_pending.resize(maxPending);
        return;
    }
    if (promoteIfDuplicate(clip.item.contentHash))
        return;
    if (!clip.imageData.isEmpty() && clip.item.imageFilename)
        writeImageFile(*clip.item.imageFilename, clip.imageData);
    m_items.insert(pinnedCount(), std::move(clip.item));
    prune();
    Q_EMIT itemsChanged();
    persist(false);
}

void HistoryStore::writeImageFile(const QString &filename, const QByteArray &png)
{
    if (!canWrite())
        return;
    m_imageCache.insert(filename, png);
    const VaultKey key = *m_gate->key();
    const QString path = imagePath(filename);
    submitTo(m_disk.pool(), [png, key, path] { OwnerOnlyFiles::writeFile(path, AESGCMBox::seal(png, key)); });
}

bool HistoryStore::prune()
{
    const QDateTime oldest = m_retention.days > 0
        ? QDateTime::currentDateTimeUtc().addDays(-m_retention.days)
        : QDateTime();
    qsizetype kept = 0;
    QStringList dropped;
    const qsizetype removed = m_items.removeIf([&](const HistoryItem &item) {
        if (item.pinned)
            return false;
        const bool keep = kept < m_retention.limit && (!oldest.isValid() || item.createdAt >= oldest);
        if (keep) {
            ++kept;
        } else if (item.imageFilename) {
            dropped << *item.imageFilename;
        }
        return !keep;
    });
    deleteImageFiles(dropped);
    return removed > 0;
}

void HistoryStore::setRetention(HistoryRetention retention)
{
    retention.limit = std::clamp(retention.limit, HistoryRetention::minLimit, HistoryRetention::maxLimit);
    retention.days = std::max(retention.days, 0);
    m_retention = retention;
    if (m_loaded && prune()) {
        Q_EMIT itemsChanged();
        persist(false);
    }
}

bool HistoryStore::setPinned(const QUuid &id, bool pinned)
{
    const auto found = std::find_if(m_items.cbegin(), m_items.cend(), [&](const HistoryItem &held) { return held.id == id; });
    if (found == m_items.cend())
        return false;
    if (found->pinned == pinned)
        return true;
    HistoryItem item = m_items.takeAt(found - m_items.cbegin());
    item.pinned = pinned;
    // Pinned in the order of pinning; an unpinned record is older than its neighbours may be.
    const qsizetype place = pinned ? pinnedCount() : unpinnedPlace(item.createdAt);
    m_items.insert(place, std::move(item));
    Q_EMIT itemsChanged();
    persist(false);
    return true;
}

void HistoryStore::deleteImageFiles(const QStringList &filenames)
{
    if (filenames.isEmpty())
        return;
    QStringList paths;
    for (const QString &filename : filenames) {
        m_imageCache.remove(filename);
        paths << imagePath(filename);
    }
    submitTo(m_disk.pool(), [paths] {
        for (const QString &path : paths)
            QFile::remove(path);
    });
}

void HistoryStore::touch(const HistoryItem &item)
{
    const auto found = std::find_if(m_items.cbegin(), m_items.cend(),
                                    [&](const HistoryItem &held) { return held.id == item.id; });
    if (found != m_items.cend())
        moveToFront(found - m_items.cbegin());
}

void HistoryStore::remove(const HistoryItem &item)
{
    // `item` may live in a list that a listener of itemsChanged replaces: what is needed after the
    // signal is taken first.
    const std::optional<QString> imageFilename = item.imageFilename;
    const auto id = item.id;
    m_items.removeIf([&](const HistoryItem &held) { return held.id == id; });
    Q_EMIT itemsChanged();
    if (imageFilename)
        deleteImageFiles({*imageFilename});
    persist(false);
}

void HistoryStore::restore(const HistoryItem &item, qsizetype index, const QByteArray &imageData)
{
    if (!m_loaded)
        return;
    const bool present = std::any_of(m_items.cbegin(), m_items.cend(), [&](const HistoryItem &held) {
        return held.id == item.id || held.contentHash == item.contentHash;
    });
    if (present)
        return;
    // The image file went with the record: written again from the bytes kept for the undo.
    if (item.imageFilename && !imageData.isEmpty())
        writeImageFile(*item.imageFilename, imageData);
    // A record goes back among its own kind: the pinned lead the list.
    const qsizetype pinned = pinnedCount();
    m_items.insert(item.pinned ? std::min(index, pinned) : std::clamp(index, pinned, m_items.size()), item);
    prune();
    Q_EMIT itemsChanged();
    persist(false);
}

void HistoryStore::clearAll(bool includingPinned)
{
    QStringList filenames;
    const qsizetype removed = m_items.removeIf([&](const HistoryItem &item) {
        if (item.pinned && !includingPinned)
            return false;
        if (item.imageFilename)
            filenames << *item.imageFilename;
        return true;
    });
    if (removed == 0)
        return;
    Q_EMIT itemsChanged();
    persist(false);
    deleteImageFiles(filenames);
}

namespace {

// The opened bytes of one sealed image file; nullopt for a missing, damaged or foreign one.
std::optional<QByteArray> readImageFile(const QString &path, const VaultKey &key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    try {
        return AESGCMBox::open(file.readAll(), key);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace

void HistoryStore::lock()
{
    if (m_unlocking || (!m_loaded && !m_gate->isUnlocked()))
        return;
    m_items.clear();
    m_imageCache.clear();
    m_loaded = false;
    m_vaultUnreadable = false;
    Q_EMIT itemsChanged();
    m_gate->lock();
}

std::optional<QByteArray> HistoryStore::imageData(const HistoryItem &item)
{
    if (item.kind != ClipKind::image || !item.imageFilename)
        return std::nullopt;
    const auto cached = m_imageCache.constFind(*item.imageFilename);
    if (cached != m_imageCache.cend())
        return *cached;
    if (!canWrite())
        return std::nullopt;
    std::optional<QByteArray> png = readImageFile(imagePath(*item.imageFilename), *m_gate->key());
    if (png)
        m_imageCache.insert(*item.imageFilename, *png);
    return png;
}

QCoro::Task<std::optional<QByteArray>> HistoryStore::imageDataLater(HistoryItem item)
{
    if (item.kind != ClipKind::image || !item.imageFilename)
        co_return std::nullopt;
    const QString filename = *item.imageFilename;
    if (const auto cached = m_imageCache.constFind(filename); cached != m_imageCache.cend())
        co_return *cached;
    if (!canWrite())
        co_return std::nullopt;
    QPointer<HistoryStore> self(this);
    auto read = [path = imagePath(filename), key = *m_gate->key()] { return readImageFile(path, key); };
    std::optional<QByteArray> png = co_await runOn(m_disk.pool(), std::move(read));
    if (self && png)
        m_imageCache.insert(filename, *png);
    co_return png;
}

void HistoryStore::persist(bool sync)
{
    // Before the load has finished the list is not the history: writing it would wipe the vault.
    if (!canWrite() || !m_loaded)
        return;
    const QList<HistoryItem> snapshot = m_items;
    const VaultKey key = *m_gate->key();
    const bool moveAsideFirst = std::exchange(m_vaultUnreadable, false);
    const quint64 number = ++*m_latestWrite;
    auto latest = m_latestWrite;
    // Waiting on the task's QFuture could run it right here, ahead of earlier queued writes
    // (Qt steals unstarted runnables); a promise of our own keeps the queue's order.
    auto written = std::make_shared<std::promise<void>>();
    std::future<void> done = written->get_future();
    submitTo(m_disk.pool(), [snapshot, key, vault = m_vault, moveAsideFirst, number, latest, written] {
        const auto finish = qScopeGuard([&] { written->set_value(); });
        if (moveAsideFirst)
            vault->moveAside();
        // The vault records the change from what it last wrote, so a later snapshot covers this one.
        if (number != latest->load())
            return;
        try {
            vault->write(snapshot, key);
        } catch (const std::exception &) {
            // A failed write is told by nothing; the next one brings the files up to date.
        }
    });
    if (sync)
        done.wait();
}

QCoro::Task<> HistoryStore::written()
{
    // The queue runs in order: once this empty task has run, every earlier one has.
    co_await submitTo(m_disk.pool(), [] {});
}

} // namespace tesmor

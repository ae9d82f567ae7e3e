/*
 * Keeps the list of unfinished transfers in one sealed file. load() reads the earlier run's list
 * once the key is available, and from then on every change goes through save(): takeInterrupted()
 * edits m_interrupted, while remember() and forget() edit this run's m_running. save() only marks
 * a write as due and queues write() on the event loop, so the changes of one burst become one
 * write. write() puts the encoded lists in the shared Pending block and starts a task on m_disk's
 * pool, which writes only if no newer generation has been queued since. Until m_loaded is set
 * nothing is written, so the earlier list is never replaced unread.
 */
#include "browser/TransferJournal.h"

#include "platform/OwnerOnlyFiles.h"
#include "storage/StorageError.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <mutex>

namespace tesmor {

namespace {

// The same name serves the journal and waitingDownloads(), so both read one file in the data root.
const QString fileName = QStringLiteral("transfers.enc");

// A missing key or a value that is not a string throws, so decode() rejects the whole list instead
// of skipping one entry.
QString requireString(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        throw StorageError(QStringLiteral("A remembered transfer has no “%1”").arg(QLatin1String(key)));
    return value.toString();
}

// QUuid::fromString gives a null id for text that is not an id, and that counts as missing.
QUuid requireId(const QJsonObject &object, const char *key)
{
    const QUuid id = QUuid::fromString(requireString(object, key));
    if (id.isNull())
        throw StorageError(QStringLiteral("A remembered transfer has no valid “%1”").arg(QLatin1String(key)));
    return id;
}

} // namespace

QString InterruptedTransfer::name() const
{
    // The file name is taken from the destination, which is the remote path for an upload and the
    // local path for a download; section(-1) keeps the text after the last '/', e.g.
    // "/home/a/b.txt" gives "b.txt".
    const QString &destination = kind == TransferKind::upload ? remotePath : localPath;
    return destination.section(QLatin1Char('/'), -1);
}

// The newest content to write: a write queued before it was replaced finds a newer generation and
// leaves the write to the task queued after it.
struct TransferJournal::Pending {
    // Guards the three fields below between the UI thread, which fills them, and the pool's tasks,
    // which read them.
    std::mutex mutex;
    QByteArray plaintext;
    std::optional<VaultKey> key;
    // Raised by each write(); a task that finds a number other than its own leaves the write to a
    // later task.
    quint64 generation = 0;
};

// m_pending is made once and handed to every task by shared_ptr, so a task still finds it after
// the journal is gone.
TransferJournal::TransferJournal(const QString &dataRoot, KeySource key, QObject *parent)
    : QObject(parent)
    , m_file(dataRoot, fileName, decode)
    , m_key(std::move(key))
    , m_pending(std::make_shared<Pending>())
{
}

// Calls write() directly because a queued call to write() would not reach an object that is being
// destroyed.
TransferJournal::~TransferJournal()
{
    write(); // a change not written yet; m_disk then waits for the writes
}

// The size goes out as a JSON double, and ids are written without braces; entries keep the list's
// order.
QByteArray TransferJournal::encode(const QList<InterruptedTransfer> &transfers)
{
    QJsonArray array;
    for (const InterruptedTransfer &transfer : transfers) {
        array.append(QJsonObject{
            {QStringLiteral("id"), transfer.id.toString(QUuid::WithoutBraces)},
            {QStringLiteral("kind"), transfer.kind == TransferKind::upload ? QStringLiteral("upload") : QStringLiteral("download")},
            {QStringLiteral("site"), transfer.siteId.toString(QUuid::WithoutBraces)},
            {QStringLiteral("siteName"), transfer.siteName},
            {QStringLiteral("remotePath"), transfer.remotePath},
            {QStringLiteral("localPath"), transfer.localPath},
            {QStringLiteral("size"), double(transfer.size)},
        });
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("transfers"), array}}).toJson(QJsonDocument::Compact);
}

// Any bad entry throws, not just a bad document. An array element that is not an object becomes an
// empty object and fails at its "id".
QList<InterruptedTransfer> TransferJournal::decode(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject() || !document.object().value(QStringLiteral("transfers")).isArray())
        throw StorageError(QStringLiteral("The remembered transfers are not a list"));
    QList<InterruptedTransfer> transfers;
    for (const QJsonValue &value : document.object().value(QStringLiteral("transfers")).toArray()) {
        const QJsonObject object = value.toObject();
        InterruptedTransfer transfer;
        transfer.id = requireId(object, "id");
        const QString kind = requireString(object, "kind");
        if (kind != QLatin1String("upload") && kind != QLatin1String("download"))
            throw StorageError(QStringLiteral("A remembered transfer is neither an upload nor a download"));
        transfer.kind = kind == QLatin1String("upload") ? TransferKind::upload : TransferKind::download;
        transfer.siteId = requireId(object, "site");
        transfer.siteName = requireString(object, "siteName");
        transfer.remotePath = requireString(object, "remotePath");
        transfer.localPath = requireString(object, "localPath");
        // A local path is where a download writes: only an absolute one is taken.
        if (transfer.remotePath.isEmpty() || !QFileInfo(transfer.localPath).isAbsolute())
            throw StorageError(QStringLiteral("A remembered transfer has no valid paths"));
        // A missing or non-numeric "size" gives -1, the same "unknown" as the field's default.
        transfer.size = qint64(object.value(QStringLiteral("size")).toDouble(-1));
        transfers.append(transfer);
    }
    return transfers;
}

QString TransferJournal::load()
{
    if (m_loaded)
        return {};
    // The key is asked for once. While it is locked, load() returns early with m_loaded still
    // false, so a later call tries again and save() keeps writing nothing.
    const std::optional<VaultKey> key = m_key();
    QList<InterruptedTransfer> earlier;
    switch (m_file.load(key, earlier)) {
    case SealedLoad::locked:
        return {};
    case SealedLoad::noFile:
    case SealedLoad::loaded:
        break;
    case SealedLoad::unreadable: {
        // The file is renamed aside so the next write cannot overwrite it. m_interrupted stays
        // empty, and an empty result from moveAside selects the message that names no kept copy.
        const QString aside = OwnerOnlyFiles::moveAside(m_file.path());
        // Set here so this run's transfers can still be written, into a new file at the same path.
        m_loaded = true;
        if (!m_running.isEmpty())
            save();
        return aside.isEmpty() ? QStringLiteral("The interrupted transfers could not be read from %1").arg(m_file.path())
                               : QStringLiteral("The interrupted transfers could not be read; the file is kept as %1").arg(aside);
    }
    }
    m_loaded = true;
    // Transfers of this run that started before the list was read are not the earlier run's.
    earlier.removeIf([this](const InterruptedTransfer &transfer) {
        return std::any_of(m_running.cbegin(), m_running.cend(), [&](const InterruptedTransfer &running) { return running.id == transfer.id; });
    });
    m_interrupted = std::move(earlier);
    if (!m_running.isEmpty()) // what the file does not hold yet
        save();
    Q_EMIT interruptedChanged();
    return {};
}

// The entry is copied before it is erased; the write then leaves it out, so a later run does not
// offer it again.
std::optional<InterruptedTransfer> TransferJournal::takeInterrupted(const QUuid &id)
{
    const auto found = std::find_if(m_interrupted.begin(), m_interrupted.end(),
                                    [&id](const InterruptedTransfer &transfer) { return transfer.id == id; });
    if (found == m_interrupted.end())
        return std::nullopt;
    InterruptedTransfer taken = *found;
    m_interrupted.erase(found);
    save();
    Q_EMIT interruptedChanged();
    return taken;
}

// An update keeps the entry's place in the list. An entry equal to the stored one causes no write.
void TransferJournal::remember(const InterruptedTransfer &transfer)
{
    const auto found = std::find_if(m_running.begin(), m_running.end(),
                                    [&transfer](const InterruptedTransfer &running) { return running.id == transfer.id; });
    if (found != m_running.end()) {
        if (*found == transfer)
            return;
        *found = transfer;
    } else {
        m_running.append(transfer);
    }
    save();
}

// An unknown id causes no write.
void TransferJournal::forget(const QUuid &id)
{
    if (m_running.removeIf([&id](const InterruptedTransfer &running) { return running.id == id; }) > 0)
        save();
}

void TransferJournal::save()
{
    // Before the earlier run's list is read, a write would drop it.
    if (!m_loaded)
        return;
    // Taken now: by the time of the write (at the latest, this object's end) the key's source
    // may be gone.
    m_writeKey = m_key();
    // While a write is already due, the queued write() will encode whatever the lists hold by
    // then, so only the first change of a burst queues one.
    if (std::exchange(m_writeDue, true))
        return;
    QMetaObject::invokeMethod(this, &TransferJournal::write, Qt::QueuedConnection);
}

void TransferJournal::write()
{
    // m_writeDue is cleared first, so a call without a key drops the due write until the next
    // save(). A second call in a row, from the queue and from the destructor, does nothing.
    if (!std::exchange(m_writeDue, false) || !m_writeKey)
        return;
    quint64 generation = 0;
    {
        const std::lock_guard lock(m_pending->mutex);
        // The earlier run's entries come first, then this run's.
        m_pending->plaintext = encode(m_interrupted + m_running);
        m_pending->key = m_writeKey;
        generation = ++m_pending->generation;
    }
    // The task holds a copy of m_file and the shared block but not this, so it does not depend on
    // the journal still existing.
    m_disk.pool()->start([pending = m_pending, file = m_file, generation] {
        QByteArray plaintext;
        std::optional<VaultKey> key;
        {
            const std::lock_guard lock(pending->mutex);
            if (pending->generation != generation)
                return; // a newer state is queued behind this one
            plaintext = pending->plaintext;
            key = pending->key;
        }
        file.write(plaintext, key); // a failed write leaves the last one; the next change tries again
    });
}

// Opens its own SealedFile on the given root without touching any journal object. When read()
// gives no list, the result is empty.
QStringList TransferJournal::waitingDownloads(const QString &dataRoot, const VaultKey &key)
{
    const SealedFile<QList<InterruptedTransfer>> file(dataRoot, fileName, decode);
    bool exists = false;
    QStringList paths;
    for (const InterruptedTransfer &transfer : file.read(key, &exists).value_or(QList<InterruptedTransfer>())) {
        if (transfer.kind == TransferKind::download)
            paths.append(transfer.localPath);
    }
    return paths;
}

} // namespace tesmor

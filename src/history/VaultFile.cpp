#include "history/VaultFile.h"

#include "crypto/AESGCMBox.h"
#include "crypto/VaultError.h"
#include "history/VaultPayload.h"
#include "platform/OwnerOnlyFiles.h"

#include <QFile>
#include <QHash>
#include <QtConcurrent/QtConcurrentRun>
#include <QtEndian>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tesmor {

namespace {

using VaultPayload::Change;

constexpr int lengthSize = 4; // each log entry: its length (big-endian), then the sealed change

// The same record as far as a change is concerned. A record's content, source and image file never
// change under its id; re-copying moves its time and pinning sets its flag.
bool unchanged(const HistoryItem &before, const HistoryItem &after)
{
    return before.id == after.id && before.createdAt == after.createdAt && before.pinned == after.pinned;
}

// `after` as runs of places in `before` and the records that are new or changed.
QList<Change::Part> difference(const QList<HistoryItem> &before, const QList<HistoryItem> &after)
{
    QHash<QUuid, qsizetype> places;
    places.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i)
        places.insert(before[i].id, i);
    QList<Change::Part> parts;
    Change::Run run;
    const auto closeRun = [&] {
        if (run.count > 0)
            parts.append(run);
        run.count = 0;
    };
    for (const HistoryItem &item : after) {
        const qsizetype place = places.value(item.id, -1);
        if (place < 0 || !unchanged(before[place], item)) {
            closeRun();
            parts.append(item);
        } else if (run.count > 0 && run.start + run.count == place) {
            ++run.count;
        } else {
            closeRun();
            run = {place, 1};
        }
    }
    closeRun();
    return parts;
}

// `before` changed by `parts`, whose records and `before`'s are moved over; nullopt, with both
// untouched, when the change does not fit `before`.
std::optional<QList<HistoryItem>> applied(QList<HistoryItem> &before, QList<Change::Part> &parts)
{
    // Runs name each place once at most: more than `before` holds is damage, not a list to allocate.
    qsizetype kept = 0;
    for (const auto &part : parts) {
        const auto *run = std::get_if<Change::Run>(&part);
        if (!run)
            continue;
        if (run->start < 0 || run->count <= 0 || run->count > before.size() - run->start || run->count > before.size() - kept)
            return std::nullopt;
        kept += run->count;
    }
    QList<HistoryItem> after;
    after.reserve(parts.size() + kept);
    // A place named twice (our changes never do) is copied the second time.
    std::vector<bool> taken(size_t(before.size()), false);
    for (auto &part : parts) {
        if (auto *item = std::get_if<HistoryItem>(&part)) {
            after.append(std::move(*item));
            continue;
        }
        const auto run = std::get<Change::Run>(part);
        for (qsizetype i = run.start; i < run.start + run.count; ++i) {
            after.append(taken[size_t(i)] ? before[i] : std::move(before[i]));
            taken[size_t(i)] = true;
        }
    }
    return after;
}

// The log's entries up to the first that is torn or altered, each with the place it ends.
LogEntries readEntries(QByteArray log, const VaultKey &key)
{
    LogEntries entries;
    char *bytes = log.data(); // the entries are opened where they stand
    qsizetype at = 0;
    while (log.size() - at >= lengthSize) {
        const quint32 length = qFromBigEndian<quint32>(log.constData() + at);
        if (length == 0 || length > VaultFile::maxEntrySize || length > log.size() - at - lengthSize)
            break;
        try {
            const QByteArrayView entry = AESGCMBox::openInPlace({bytes + at + lengthSize, length}, key);
            entries.changes.append(VaultPayload::decodeChange(QByteArray::fromRawData(entry.data(), entry.size())));
        } catch (const std::exception &) {
            break; // the changes end here
        }
        at += lengthSize + length;
        entries.ends.append(at);
    }
    return entries;
}

bool isNoChange(const QList<Change::Part> &parts, qsizetype size)
{
    if (size == 0)
        return parts.isEmpty();
    return parts.size() == 1 && parts[0] == Change::Part(Change::Run{0, size});
}

} // namespace

VaultFile::VaultFile(const QString &root)
    : m_base(root + QStringLiteral("/vault.enc"))
    , m_log(root + QStringLiteral("/vault.log"))
{
}

QList<HistoryItem> VaultFile::load(const VaultKey &key)
{
    m_written.clear();
    m_generation = 0;
    m_sequence = 0;
    m_baseSize = 0;
    m_logSize = 0;
    m_compactNext = true;
    QFile log(m_log);
    const bool hasLog = log.open(QIODevice::ReadOnly);
    const qsizetype logSize = hasLog ? log.size() : 0;
    // A log may hold half as much again as the base: its entries are opened and decoded on another
    // core while this one does the base.
    QFuture<LogEntries> entries;
    if (hasLog)
        entries = QtConcurrent::run([path = m_log, key] {
            QFile file(path);
            return readEntries(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray(), key);
        });
    bool olderForm = false;
    QFile base(m_base);
    if (base.exists()) {
        if (!base.open(QIODevice::ReadOnly))
            throw VaultError(VaultError::Code::corrupt);
        // One statement each, so the sealed bytes are gone before the parse needs its memory.
        QByteArray document = AESGCMBox::open(base.readAll(), key);
        m_baseSize = base.size();
        m_written = VaultPayload::decode(std::move(document), &m_generation, &olderForm);
    }
    // A vault of an older release has no log of its own: it is converted on the first write. A
    // log beside it belongs to a vault that release has since rewritten, and is stale.
    if (m_generation == 0)
        return m_written;
    if (hasLog)
        replay(entries.result(), logSize);
    else
        m_compactNext = log.exists();
    // The first write converts a vault of the JSON form, log and all.
    m_compactNext = m_compactNext || olderForm;
    return m_written;
}

void VaultFile::replay(LogEntries entries, qsizetype logSize)
{
    qsizetype at = 0;
    for (qsizetype i = 0; i < entries.changes.size(); ++i) {
        Change &change = entries.changes[i];
        if (change.generation != m_generation || change.sequence != m_sequence)
            break;
        std::optional<QList<HistoryItem>> after = applied(m_written, change.parts);
        if (!after)
            break;
        m_written = std::move(*after);
        ++m_sequence;
        at = entries.ends[i];
    }
    m_logSize = at;
    // Appending after a damaged tail would put the new changes where no load reaches them.
    m_compactNext = at != logSize;
}

void VaultFile::write(const QList<HistoryItem> &items, const VaultKey &key)
{
    if (m_compactNext) {
        compact(items, key);
        return;
    }
    Change change{m_generation, m_sequence, difference(m_written, items)};
    if (isNoChange(change.parts, m_written.size()))
        return;
    const QByteArray sealed = AESGCMBox::seal(VaultPayload::encodeChange(change), key);
    const qint64 logSize = m_logSize + lengthSize + sealed.size();
    // Folding the log in once it holds half as much again as the base keeps the bytes written
    // per change under twice the change, and a load reads at most two and a half bases.
    if (logSize > std::max(minimumLogSize, m_baseSize + m_baseSize / 2)) {
        compact(items, key);
        return;
    }
    QByteArray record(lengthSize, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(sealed.size()), record.data());
    record += sealed;
    if (!append(record)) {
        m_compactNext = true;
        return;
    }
    m_logSize = logSize;
    ++m_sequence;
    m_written = items;
}

bool VaultFile::append(const QByteArray &entry)
{
    const int fd = ::open(QFile::encodeName(m_log).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // One entry must not be appended after a partly written one: the caller compacts on failure.
    qsizetype done = 0;
    while (done < entry.size()) {
        const ssize_t wrote = ::write(fd, entry.constData() + done, size_t(entry.size() - done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            ::close(fd);
            return false;
        }
        done += wrote;
    }
    const bool synced = ::fdatasync(fd) == 0;
    return ::close(fd) == 0 && synced;
}

void VaultFile::compact(const QList<HistoryItem> &items, const VaultKey &key)
{
    const quint64 generation = m_generation + 1;
    const QByteArray sealed = AESGCMBox::seal(VaultPayload::encode(items, generation), key);
    if (!OwnerOnlyFiles::writeFile(m_base, sealed))
        return; // the old files still hold the last written history; the next write tries again
    m_generation = generation;
    m_sequence = 0;
    m_baseSize = sealed.size();
    m_logSize = 0;
    m_written = items;
    // Entries of the older generation no longer count; a log that cannot be emptied would hide
    // the new ones behind them, so then every write compacts.
    m_compactNext = QFile::exists(m_log) && !QFile::resize(m_log, 0);
}

void VaultFile::moveAside()
{
    for (const QString &path : {m_base, m_log}) {
        if (QFile::exists(path))
            OwnerOnlyFiles::moveAside(path);
    }
    m_written.clear();
    m_generation = 0;
    m_sequence = 0;
    m_compactNext = true;
}

} // namespace tesmor

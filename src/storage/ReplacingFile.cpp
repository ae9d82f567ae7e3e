#include "storage/ReplacingFile.h"

#include "platform/OwnerOnlyFiles.h"
#include "storage/PartialName.h"
#include "storage/StorageError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tesmor {

namespace {

// A file descriptor closed with its owner.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(Descriptor &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor &operator=(Descriptor &&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// Holds the data root's lock: one process at a time reads and rewrites the record.
Descriptor lockDataRoot(const QString &dataRoot)
{
    if (!OwnerOnlyFiles::makeFolder(dataRoot))
        return Descriptor(-1);
    Descriptor folder(::open(QFile::encodeName(dataRoot).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) {
        while (::flock(folder.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    return folder;
}

QStringList readRecord(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList folders;
    for (const QJsonValue &value : QJsonDocument::fromJson(file.readAll()).array()) {
        if (value.isString() && QDir::isAbsolutePath(value.toString()))
            folders.append(value.toString());
    }
    return folders;
}

bool writeRecord(const QString &path, const QStringList &folders)
{
    return OwnerOnlyFiles::writeFile(path, QJsonDocument(QJsonArray::fromStringList(folders)).toJson(QJsonDocument::Compact));
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes `path` when it is a leftover: a regular file of ours that no writer holds locked.
// Returns whether it is gone.
bool removeIfLeftover(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const Descriptor file(::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    struct stat named {};
    if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::getuid())
        return false;
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
        return false; // a download is writing it
    // Unlinked under the lock and only if the name still means the file that was locked.
    return ::lstat(name.constData(), &named) == 0 && sameFile(opened, named) && ::unlink(name.constData()) == 0;
}

} // namespace

QString DownloadFolders::recordPath() const
{
    return m_dataRoot + QStringLiteral("/download-folders.json");
}

QStringList DownloadFolders::folders() const
{
    const Descriptor lock = lockDataRoot(m_dataRoot);
    return readRecord(recordPath());
}

void DownloadFolders::remember(const QString &folder) const
{
    const Descriptor lock = lockDataRoot(m_dataRoot);
    QStringList folders = readRecord(recordPath());
    if (folders.contains(folder))
        return;
    folders.append(folder);
    // Not fatal for the download: its own failure or cancel still removes its file.
    writeRecord(recordPath(), folders);
}

void DownloadFolders::removeLeftovers(const QStringList &keep) const
{
    const Descriptor lock = lockDataRoot(m_dataRoot);
    const QStringList folders = readRecord(recordPath());
    QStringList kept;
    for (const QString &folder : folders) {
        const QDir dir(folder);
        if (!dir.exists())
            continue;
        QStringList keptNames; // of the destinations in this folder
        for (const QString &destination : keep) {
            const QFileInfo info(destination);
            if (info.absolutePath() == dir.absolutePath())
                keptNames.append(info.fileName());
        }
        bool clean = true;
        for (const QString &entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (!isPartialName(entry))
                continue;
            const bool waits = std::any_of(keptNames.cbegin(), keptNames.cend(),
                                           [&entry](const QString &name) { return isPartialNameOf(entry, name); });
            if (waits || !removeIfLeftover(dir.filePath(entry)))
                clean = false;
        }
        if (!clean)
            kept.append(folder);
    }
    if (kept != folders)
        writeRecord(recordPath(), kept);
}

void DownloadFolders::removeKept(const QString &destination)
{
    const QFileInfo info(destination);
    const QDir dir(info.absolutePath());
    for (const QString &entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (isPartialNameOf(entry, info.fileName()))
            removeIfLeftover(dir.filePath(entry));
    }
}

namespace {

// What a new file of this process gets: 0666 less the umask, read without changing it (umask()
// would change it for every thread for a moment).
QFileDevice::Permissions defaultFilePermissions()
{
    mode_t mask = 022;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    mask = mode_t(value);
                break;
            }
        }
    }
    const mode_t mode = 0666 & ~mask;
    QFileDevice::Permissions permissions;
    const std::pair<mode_t, QFileDevice::Permissions> bits[] = {
        {S_IRUSR, QFileDevice::ReadOwner | QFileDevice::ReadUser}, {S_IWUSR, QFileDevice::WriteOwner | QFileDevice::WriteUser},
        {S_IRGRP, QFileDevice::ReadGroup}, {S_IWGRP, QFileDevice::WriteGroup},
        {S_IROTH, QFileDevice::ReadOther}, {S_IWOTH, QFileDevice::WriteOther}};
    for (const auto &[bit, permission] : bits) {
        if (mode & bit)
            permissions |= permission;
    }
    return permissions;
}

} // namespace

ReplacingFile::ReplacingFile(const QString &destination, const DownloadFolders *folders, Start start)
    : m_destination(destination)
{
    const QFileInfo info(destination);
    if (info.isDir())
        fail(QStringLiteral("it is a folder"));
    if (folders)
        folders->remember(info.absolutePath());
    if (start == Start::continuing && takeUpKept(info.absolutePath(), info.fileName()))
        return;
    for (int attempt = 1;; ++attempt) {
        m_path = info.absolutePath() + QLatin1Char('/') + partialName(info.fileName());
        m_file.setFileName(m_path);
        // Owner-only while it is incomplete: a kept partial download may wait a long time for its resume.
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            fail(m_file.errorString());
        // Locked while it is written: a clean-up of leftovers leaves a file alone while a writer
        // holds it. One that removed the file between its creation and the lock means another try.
        struct stat opened {};
        struct stat named {};
        if (::flock(m_file.handle(), LOCK_EX | LOCK_NB) == 0 && ::fstat(m_file.handle(), &opened) == 0
            && ::lstat(QFile::encodeName(m_file.fileName()).constData(), &named) == 0 && sameFile(opened, named))
            break;
        m_file.close();
        if (attempt == 3)
            fail(QStringLiteral("its temporary file keeps being removed"));
    }
}

bool ReplacingFile::takeUpKept(const QString &folder, const QString &name)
{
    const QDir dir(folder);
    std::optional<Descriptor> best;
    QString bestPath;
    qint64 bestSize = -1;
    for (const QString &entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!isPartialNameOf(entry, name))
            continue;
        const QString path = dir.filePath(entry);
        Descriptor file(::open(QFile::encodeName(path).constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened {};
        // Only a regular file of this user that no download is writing now.
        if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::getuid()
            || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        if (qint64(opened.st_size) > bestSize) {
            bestSize = opened.st_size;
            bestPath = path;
            best.emplace(std::move(file));
        }
    }
    if (!best)
        return false;
    ::fchmod(best->get(), S_IRUSR | S_IWUSR);
    // Opened by its descriptor, the file has no name of its own in QFile: the path is kept apart.
    m_path = bestPath;
    if (!m_file.open(best->release(), QIODevice::ReadWrite, QFileDevice::AutoCloseHandle) || !m_file.seek(bestSize))
        fail(m_file.errorString());
    m_kept = bestSize;
    return true;
}

void ReplacingFile::restart()
{
    if (m_kept == 0)
        return;
    if (!m_file.resize(0) || !m_file.seek(0))
        fail(m_file.errorString());
    m_kept = 0;
}

ReplacingFile::~ReplacingFile()
{
    if (m_committed)
        return;
    // By name, after closing: QFile::remove() keeps a file whose last buffered bytes could not
    // be written, which on a full disk is exactly the file that must go.
    m_file.close();
    ::unlink(QFile::encodeName(m_path).constData());
}

qint64 ReplacingFile::size()
{
    if (!m_file.flush())
        fail(m_file.errorString());
    return m_file.size();
}

QByteArray ReplacingFile::md5()
{
    // Read through a second handle: the file may be open for writing only.
    QFile reader(m_path);
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!m_file.flush() || !reader.open(QIODevice::ReadOnly) || !hash.addData(&reader))
        fail(m_file.errorString());
    return hash.result();
}

void ReplacingFile::write(const char *data, qint64 size)
{
    // A write cut short (the disk filled part-way) carries no reason; writing the rest fails with it.
    while (size > 0) {
        const qint64 written = m_file.write(data, size);
        if (written <= 0)
            fail(m_file.errorString());
        data += written;
        size -= written;
    }
}

void ReplacingFile::commit()
{
    if (!m_file.flush())
        fail(m_file.errorString());
    // The replacement keeps the permissions of the file it replaces; a new file gets the usual ones.
    const QFileInfo old(m_destination);
    QFile::setPermissions(m_path, old.exists() ? old.permissions() : defaultFilePermissions());
    if (std::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(m_destination).constData()) != 0)
        fail(QString::fromLocal8Bit(std::strerror(errno)));
    m_committed = true;
    m_file.close();
}

void requireWholeDownload(qint64 held, qint64 expected)
{
    if (expected >= 0 && held != expected)
        throw StorageError(QStringLiteral("The download holds %1 bytes, but the file has %2").arg(held).arg(expected));
}

void ReplacingFile::fail(const QString &reason) const
{
    throw StorageError(QStringLiteral("Cannot write %1: %2").arg(m_destination, reason));
}

} // namespace tesmor

#include "browser/RemoteEdits.h"

#include "platform/OwnerOnlyFiles.h"
#include "storage/StorageError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/stat.h>

namespace tesmor {

namespace {

// What tells one saved state of a file from another: a save by rename brings another inode, a
// save in place another time or size.
struct Stamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    bool operator==(const Stamp &other) const
    {
        return exists == other.exists && device == other.device && inode == other.inode && size == other.size
            && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
    }
};

Stamp stampOf(const QString &path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    return Stamp{true, status.st_dev, status.st_ino, status.st_size, status.st_mtim};
}

} // namespace

struct RemoteEdits::File {
    QString localPath;
    QString remotePath;
    Send send;
    Stamp sent; // the state the server has
    QTimer settle;
    bool sending = false;
    bool changedWhileSending = false;
};

RemoteEdits::RemoteEdits(QObject *parent) : QObject(parent)
{
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &RemoteEdits::changed);
    // A save by rename replaces the file the watch was on: its folder tells when the new one is there.
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this](const QString &folder) {
        for (const std::shared_ptr<File> &file : std::as_const(m_files)) {
            if (QFileInfo(file->localPath).absolutePath() == folder)
                changed(file->localPath);
        }
    });
}

RemoteEdits::~RemoteEdits()
{
    stopAll();
}

QString RemoteEdits::newCopyPath(const QString &name)
{
    if (!m_root || !m_root->isValid()) {
        // mkdtemp makes it owner-only.
        m_root = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tesmor-edit-XXXXXX"));
        if (!m_root->isValid())
            throw StorageError(QStringLiteral("No folder for the copy could be made: ") + m_root->errorString());
    }
    const QString folder = m_root->filePath(QString::number(++m_made));
    if (!OwnerOnlyFiles::makeFolder(folder))
        throw StorageError(QStringLiteral("No folder for the copy could be made in ") + m_root->path());
    return folder + QLatin1Char('/') + name;
}

void RemoteEdits::watch(const QString &localPath, const QString &remotePath, Send send)
{
    auto file = std::make_shared<File>();
    file->localPath = localPath;
    file->remotePath = remotePath;
    file->send = std::move(send);
    file->sent = stampOf(localPath);
    file->settle.setSingleShot(true);
    file->settle.setInterval(settleMilliseconds);
    connect(&file->settle, &QTimer::timeout, this, [this, localPath] { sendIfSaved(localPath); });
    m_files.insert(localPath, file);
    m_watcher.addPath(QFileInfo(localPath).absolutePath());
    rewatch(*file);
    Q_EMIT countChanged();
}

void RemoteEdits::rewatch(const File &file)
{
    // After a rename the watch may still hold the old file: it is set again on the file the path names now.
    m_watcher.removePath(file.localPath);
    if (QFileInfo::exists(file.localPath))
        m_watcher.addPath(file.localPath);
}

void RemoteEdits::changed(const QString &localPath)
{
    const std::shared_ptr<File> file = m_files.value(localPath);
    if (!file)
        return;
    rewatch(*file);
    file->settle.start();
}

QCoro::Task<> RemoteEdits::sendIfSaved(QString localPath)
{
    std::shared_ptr<File> file = m_files.value(localPath);
    if (!file)
        co_return;
    if (file->sending) {
        file->changedWhileSending = true;
        co_return;
    }
    const Stamp saved = stampOf(localPath);
    // Gone (between an editor's delete and its rename) or as already sent: nothing to send.
    if (!saved.exists || saved == file->sent)
        co_return;
    QPointer<RemoteEdits> self(this);
    file->sending = true;
    const QString remotePath = file->remotePath;
    QCoro::Task<bool> sending = file->send(localPath, remotePath);
    const bool sent = co_await std::move(sending);
    if (!self)
        co_return;
    file->sending = false;
    if (sent)
        file->sent = saved;
    Q_EMIT sendFinished(localPath, sent);
    // Watching may have ended meanwhile; a save that came while this one was sent goes now.
    if (m_files.value(localPath) == file && std::exchange(file->changedWhileSending, false))
        file->settle.start();
}

void RemoteEdits::drop(const QString &localPath)
{
    const std::shared_ptr<File> file = m_files.take(localPath);
    if (file) {
        m_watcher.removePath(localPath);
        m_watcher.removePath(QFileInfo(localPath).absolutePath());
    }
    // The copy's folder holds it alone (and whatever an editor left beside it).
    const QString folder = QFileInfo(localPath).absolutePath();
    if (m_root && QFileInfo(folder).absolutePath() == QFileInfo(m_root->path()).absoluteFilePath())
        QDir(folder).removeRecursively();
    if (file)
        Q_EMIT countChanged();
}

void RemoteEdits::stopAll()
{
    const QStringList paths = m_files.keys();
    for (const QString &path : paths)
        drop(path);
    m_root.reset(); // removes what is left under it
}

} // namespace tesmor

#include "app/SettingsFile.h"

#include "platform/OwnerOnlyFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tesmor {

namespace {

// Clears the group and other bits of an existing file or folder.
void dropOthersPermissions(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status {};
    if (::stat(name.constData(), &status) == 0 && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        ::chmod(name.constData(), status.st_mode & S_IRWXU);
}

} // namespace

void keepSettingsPrivate(const QString &path, bool createFile)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (createFile) {
        OwnerOnlyFiles::makeFolder(folder);
        // Empty is what QSettings reads as "nothing set"; O_EXCL leaves an existing file alone.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
    dropOthersPermissions(folder);
    dropOthersPermissions(path);
}

SettingsFile::SettingsFile(QSettings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_path(settings.fileName())
{
    keepSettingsPrivate(m_path);
    m_watcher.addPath(QFileInfo(m_path).absolutePath());
    watchFile();
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &SettingsFile::reload);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &SettingsFile::reload);
}

void SettingsFile::watchFile()
{
    if (!m_watcher.files().contains(m_path) && QFileInfo::exists(m_path))
        m_watcher.addPath(m_path);
}

void SettingsFile::reload()
{
    watchFile();
    keepSettingsPrivate(m_path, false); // an editor may have saved it with its own permissions
    m_settings.sync();                  // reads the file again when it changed
    Q_EMIT reloaded();
}

} // namespace tesmor

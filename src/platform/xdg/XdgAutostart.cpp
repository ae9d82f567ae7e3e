/*
 * Makes the program start at login by writing a desktop entry into the user's XDG autostart
 * folder, or deleting it, and counts it as registered while that file exists without Hidden set.
 * runsInstalled checks for a PREFIX/bin next to PREFIX/share/applications layout.
 * removeLegacyEntries is a coroutine that deletes an older entry and runs systemctl to disable an
 * older user unit. Its QProcess lives in the coroutine frame, and m_legacyCommand points to it so
 * the destructor can end a command that is still running.
 */
#include "platform/xdg/XdgAutostart.h"

#include "platform/OwnerOnlyFiles.h"
#include "platform/xdg/DesktopFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <qcoro/qcoroprocess.h>

namespace tesmor {

XdgAutostart::XdgAutostart(QString executablePath) : m_executablePath(std::move(executablePath)) {}

XdgAutostart::~XdgAutostart()
{
    // Ending it lets the waiting removeLegacyEntries() finish now instead of being abandoned.
    if (m_legacyCommand) {
        m_legacyCommand->kill();
        m_legacyCommand->waitForFinished(legacyCommandTimeoutMs);
    }
}

QString XdgAutostart::autostartFolder()
{
    // GenericConfigLocation is $XDG_CONFIG_HOME, so this is usually ~/.config/autostart.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QString XdgAutostart::entryPath() const
{
    return autostartFolder() + u'/' + QLatin1String(entryName);
}

bool XdgAutostart::runsInstalled() const
{
    const QFileInfo executable(m_executablePath);
    const QDir binFolder = executable.absoluteDir();
    // For /usr/local/bin/prog, binFolder is /usr/local/bin and the entry must exist at
    // /usr/local/bin/../share/applications/ plus entryName.
    return binFolder.dirName() == QLatin1String("bin")
        && QFileInfo::exists(binFolder.filePath(QStringLiteral("../share/applications/") + QLatin1String(entryName)));
}

bool XdgAutostart::isRegistered() const
{
    // Hidden=true is the XDG way to switch an entry off, so such a file counts as not registered.
    return QFileInfo::exists(entryPath()) && !DesktopFile::read(entryPath()).isTrue(QStringLiteral("Hidden"));
}

void XdgAutostart::setRegistered(bool on)
{
    if (!on) {
        QFile::remove(entryPath());
        return;
    }
    // The Exec line takes the absolute path, quoted by DesktopFile so that spaces and other
    // special characters in it survive.
    const QString contents = QStringLiteral("[Desktop Entry]\n"
                                            "Type=Application\n"
                                            "Name=Tesmor\n"
                                            "Comment=Encrypted clipboard history, screenshot upload and file browser\n"
                                            "Exec=%1\n"
                                            "Icon=com.vorlake.Tesmor\n"
                                            "Terminal=false\n"
                                            "X-GNOME-Autostart-enabled=true\n"
                                            // Plasma: after the panel is up, so the tray is there.
                                            "X-KDE-autostart-phase=2\n")
                                 .arg(DesktopFile::quoteExecArgument(QFileInfo(m_executablePath).absoluteFilePath()));
    QDir().mkpath(autostartFolder()); // an existing folder keeps its own permissions
    OwnerOnlyFiles::writeFile(entryPath(), contents.toUtf8());
}

QCoro::Task<> XdgAutostart::removeLegacyEntries()
{
    // Deleted even when systemctl is absent, because the older entry does not depend on it.
    QFile::remove(autostartFolder() + u'/' + QLatin1String(legacyEntryName));
    const QString systemctl = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
    if (systemctl.isEmpty())
        co_return;
    QProcess process;
    // The QPointer clears itself when process is destroyed at the end of this frame, so the
    // destructor only touches a live process.
    m_legacyCommand = &process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    const QStringList arguments{QStringLiteral("--user"), QStringLiteral("disable"), QStringLiteral("--now"),
                                QString::fromLatin1(legacyUnit)};
    auto running = qCoro(process);
    // Not loaded or not installed is the usual case; its exit status says nothing worth acting on.
    if (!co_await running.start(systemctl, arguments))
        co_return;
    // On timeout the command is killed and waited for once more, so it has ended before the
    // QProcess on this frame goes away.
    if (!co_await running.waitForFinished(legacyCommandTimeoutMs)) {
        process.kill();
        co_await running.waitForFinished(legacyCommandTimeoutMs);
    }
}

} // namespace tesmor

/*
 * Looks up an application id as a desktop-file name in the XDG applications folders and reads Icon
 * or Categories from it. Ids that lack the .desktop suffix or contain a slash give an empty entry,
 * so the answers come out empty or false.
 */
#include "platform/xdg/XdgAppDirectory.h"

#include "platform/xdg/DesktopFile.h"

#include <QStandardPaths>

namespace tesmor {

DesktopFile XdgAppDirectory::entry(const QString &appId)
{
    if (!appId.endsWith(QLatin1String(".desktop")) || appId.contains(u'/'))
        return DesktopFile::parse({});
    const QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, appId);
    return path.isEmpty() ? DesktopFile::parse({}) : DesktopFile::read(path);
}

QString XdgAppDirectory::iconName(const QString &appId) const
{
    return entry(appId).value(QStringLiteral("Icon"));
}

bool XdgAppDirectory::isTerminalEmulator(const QString &appId) const
{
    return entry(appId).value(QStringLiteral("Categories")).split(u';').contains(QLatin1String("TerminalEmulator"));
}

} // namespace tesmor

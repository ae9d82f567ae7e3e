#include "launch/Programs.h"

#include <QDir>
#include <QFileInfo>

namespace tesmor {

namespace {

// `name` next to this process's own file when it is there (the build tree), else the installed
// one, `installed` relative to this process's folder.
QString besideOrInstalled(const QString &name, const QString &installed)
{
    const QDir folder = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section(u'/', 0, -2);
    const QString beside = folder.filePath(name);
    return QFileInfo(beside).isExecutable() ? beside : QDir::cleanPath(folder.filePath(installed));
}

} // namespace

QString frontProgram()
{
    return besideOrInstalled(QStringLiteral("tesmor"), QStringLiteral(TESMOR_FRONT_FROM_LIBEXEC));
}

QString fullProgram()
{
    return besideOrInstalled(QStringLiteral("tesmor-app"), QStringLiteral(TESMOR_FULL_FROM_BINDIR));
}

} // namespace tesmor

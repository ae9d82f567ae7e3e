/*
 * Finds installed application desktop entries by window class, by executable path or by
 * desktop-file id. All three lookups read one cached Index. index() builds it on first use and
 * rebuilds it whenever the recorded modification times of the application folders no longer match.
 * A build walks each folder recursively and skips entries that are Hidden or not of Type
 * Application. Each id is kept from the first folder that has it.
 */
#include "platform/xdg/XdgDesktopEntries.h"

#include "platform/xdg/DesktopFile.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

namespace tesmor {

namespace {

// The canonical path of Exec's program. A name containing '/' is used as it is, and a bare name is
// searched in PATH. Symbolic links are resolved, so /usr/bin/foo linked to /opt/foo/foo gives the
// latter. An empty, unknown or missing program gives an empty string.
QString canonicalProgram(const QString &program)
{
    if (program.isEmpty())
        return {};
    const QString path = program.contains(u'/') ? program : QStandardPaths::findExecutable(program);
    return path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath();
}

} // namespace

QStringList XdgDesktopEntries::folders()
{
    return QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
}

QList<QDateTime> XdgDesktopEntries::folderTimes(const QStringList &folders)
{
    QList<QDateTime> times;
    for (const QString &folder : folders)
        times.append(QFileInfo(folder).lastModified());
    return times;
}

XdgDesktopEntries::Index XdgDesktopEntries::build(const QStringList &folders)
{
    Index index;
    index.folderTimes = folderTimes(folders);
    QSet<QString> seenIds;
    QSet<QString> sharedPrograms; // an interpreter or launcher several entries start says nothing
    for (const QString &folder : folders) {
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The desktop-file id: the path below the folder, with '/' as '-'; the first folder wins.
            const QString id = path.mid(folder.size() + 1).replace(u'/', u'-');
            // The id is claimed before the Hidden and Type checks, so a hidden entry in an earlier
            // folder also hides the same id in later folders.
            if (seenIds.contains(id))
                continue;
            seenIds.insert(id);
            const DesktopFile file = DesktopFile::read(path);
            if (file.isTrue(QStringLiteral("Hidden")) || file.value(QStringLiteral("Type")) != QLatin1String("Application"))
                continue;
            const DesktopEntry entry{id, file.localizedName()};
            index.byId.insert(id, entry);
            const QString windowClass = file.value(QStringLiteral("StartupWMClass"));
            // The first entry seen with a given StartupWMClass keeps it.
            if (!windowClass.isEmpty() && !index.byWindowClass.contains(windowClass))
                index.byWindowClass.insert(windowClass, entry);
            const QString program = canonicalProgram(file.execArguments().value(0));
            if (program.isEmpty() || sharedPrograms.contains(program))
                continue;
            // A second entry with the same program drops the first and marks the program shared,
            // so a third entry cannot add it back. Only programs started by exactly one entry
            // identify it.
            if (index.byExecutable.contains(program)) {
                index.byExecutable.remove(program);
                sharedPrograms.insert(program);
            } else {
                index.byExecutable.insert(program, entry);
            }
        }
    }
    return index;
}

const XdgDesktopEntries::Index &XdgDesktopEntries::index() const
{
    const QStringList current = folders();
    // Rebuilt when no index exists yet, or when the folder list or any folder's modification time
    // differs from the ones recorded at the last build.
    if (!m_index || m_index->folderTimes != folderTimes(current))
        m_index = build(current);
    return *m_index;
}

std::optional<DesktopEntry> XdgDesktopEntries::byWindowClass(const QString &windowClass) const
{
    const Index &found = index();
    const auto entry = found.byWindowClass.constFind(windowClass);
    if (entry == found.byWindowClass.cend())
        return std::nullopt;
    return *entry;
}

std::optional<DesktopEntry> XdgDesktopEntries::byExecutable(const QString &executablePath) const
{
    const Index &found = index();
    const auto entry = found.byExecutable.constFind(QFileInfo(executablePath).canonicalFilePath());
    if (entry == found.byExecutable.cend())
        return std::nullopt;
    return *entry;
}

std::optional<DesktopEntry> XdgDesktopEntries::byDesktopId(const QString &id) const
{
    const Index &found = index();
    const auto entry = found.byId.constFind(id);
    if (entry == found.byId.cend())
        return std::nullopt;
    return *entry;
}

} // namespace tesmor

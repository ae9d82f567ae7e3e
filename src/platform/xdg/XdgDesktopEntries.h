#pragma once

#include "platform/DesktopEntryLookup.h"

#include <QDateTime>
#include <QHash>
#include <QStringList>

namespace tesmor {

// The installed .desktop files of $XDG_DATA_HOME and $XDG_DATA_DIRS. The index is read on first use
// and read again when one of the application folders has changed since.
class XdgDesktopEntries final : public DesktopEntryLookup {
public:
    std::optional<DesktopEntry> byWindowClass(const QString &windowClass) const override;
    std::optional<DesktopEntry> byExecutable(const QString &executablePath) const override;
    std::optional<DesktopEntry> byDesktopId(const QString &id) const override;

private:
    struct Index {
        QHash<QString, DesktopEntry> byWindowClass; // StartupWMClass
        QHash<QString, DesktopEntry> byExecutable;  // canonical path of Exec's program
        QHash<QString, DesktopEntry> byId;
        QList<QDateTime> folderTimes;
    };

    const Index &index() const;
    static QStringList folders();
    static QList<QDateTime> folderTimes(const QStringList &folders);
    static Index build(const QStringList &folders);

    mutable std::optional<Index> m_index;
};

} // namespace tesmor

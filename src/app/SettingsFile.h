#pragma once

#include <QFileSystemWatcher>
#include <QObject>

class QSettings;

namespace tesmor {

// Keeps the settings file (it may hold the upload key) readable by its owner alone: makes its
// folder 0700 and the file 0600 when they are missing, and takes group and other permissions from
// an existing folder and file. QSettings keeps a file's permissions when it rewrites it, so its
// later writes stay private. `createFile` false leaves a missing file missing.
void keepSettingsPrivate(const QString &path, bool createFile = true);

// The settings file of the running tray application: private from the start, and read again
// whenever it changes on disk, so that an edit applies without a restart. Editors save by writing
// a new file and renaming it over the old one, which ends a watch on the file itself: the folder
// is watched too, and the file watched again whenever it is there.
class SettingsFile : public QObject {
    Q_OBJECT

public:
    explicit SettingsFile(QSettings &settings, QObject *parent = nullptr);

Q_SIGNALS:
    // The file was read again: whoever keeps a setting in force applies it anew.
    void reloaded();

private:
    void reload();
    void watchFile();

    QSettings &m_settings;
    QString m_path;
    QFileSystemWatcher m_watcher;
};

} // namespace tesmor

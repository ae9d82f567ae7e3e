#pragma once

#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QTemporaryDir;
class QTimer;

namespace tesmor {

// Remote files opened for editing: each is a local copy in a folder of its own (owner-only, under
// the system's temporary folder) that is watched while the user edits it, and sent back to its
// server path after each save. Editors that save by writing a new file and renaming it over the
// old one are followed as well as those that write in place. A burst of changes (an editor that
// writes in several steps) is sent once, after it settles; a save while the previous one is still
// on its way is sent when that one ends. Copies are removed when their watching ends.
// Plain logic on the UI thread.
class RemoteEdits : public QObject {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // Sends a copy to its server path; true once it is there.
    using Send = std::function<QCoro::Task<bool>(QString localPath, QString remotePath)>;

    explicit RemoteEdits(QObject *parent = nullptr);
    ~RemoteEdits() override; // stops watching: the copies go

    // How many copies are watched.
    int count() const { return int(m_files.size()); }

    // Where a copy of a file named `name` is to be written: in a new owner-only folder. Throws
    // StorageError when that folder cannot be made.
    QString newCopyPath(const QString &name);
    // Starts watching a copy written at newCopyPath(); `send` takes each saved state to the server.
    void watch(const QString &localPath, const QString &remotePath, Send send);
    // Removes a copy that will not be watched (its download failed) or stops watching one.
    void drop(const QString &localPath);
    // Stops watching every copy and removes them.
    void stopAll();

    // How long the changes to a copy must have settled before it is sent.
    static constexpr int settleMilliseconds = 300;

Q_SIGNALS:
    void countChanged();
    // A saved state of a copy was sent (`sent`), or sending it failed.
    void sendFinished(const QString &localPath, bool sent);

private:
    struct File;

    void changed(const QString &localPath);
    void rewatch(const File &file);
    QCoro::Task<> sendIfSaved(QString localPath);

    std::unique_ptr<QTemporaryDir> m_root;
    int m_made = 0; // copies' folders made under m_root
    QFileSystemWatcher m_watcher;
    QHash<QString, std::shared_ptr<File>> m_files; // by local path
};

} // namespace tesmor

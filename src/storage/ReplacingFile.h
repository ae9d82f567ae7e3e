#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

namespace tesmor {

// The folders downloads wrote partial files in, recorded in the data root (an owner-only file,
// written whole), so that what a killed or crashed process left there can be found and removed
// later. Every operation takes a lock on the data root, so the tray and commands can share it.
// Operations touch the disk and may wait for that lock: never call them on the UI thread.
class DownloadFolders {
public:
    explicit DownloadFolders(QString dataRoot) : m_dataRoot(std::move(dataRoot)) {}

    // Adds `folder` (absolute) to the record, unless it is there already.
    void remember(const QString &folder) const;
    // Removes the partial downloads no process is writing any more from every recorded folder:
    // only files of this user that have a partial download's name and no writer, and none of a
    // destination in `keep` (absolute paths of downloads that wait to be resumed). Folders that hold
    // none afterwards are forgotten. Never fails: what cannot be removed waits for the next time.
    void removeLeftovers(const QStringList &keep = {}) const;
    // Removes the partial downloads of `destination` that no process is writing.
    static void removeKept(const QString &destination);
    // The recorded folders.
    QStringList folders() const;

    QString recordPath() const;

private:
    QString m_dataRoot;
};

// A download's local file: written beside its destination under a temporary name
// (".NAME.part-" and 13 random letters or digits, the name shortened to keep it within a file
// name's 255 bytes), readable by its owner only, and renamed over it only by commit(), so a
// failed transfer leaves the destination as it was. The temporary file is removed on failure and
// cancel; one that a killed process left is continued by a resumed download (Start::continuing)
// or found through DownloadFolders. Unlike QSaveFile it does not sync to disk
// first: that would cost a large download seconds for a guarantee no download needs. Errors
// throw StorageError with the file's path and reason.
class ReplacingFile {
public:
    enum class Start {
        fresh,      // a new temporary file
        continuing, // the largest temporary file of this destination that no process is writing, if any
    };
    // `folders`, when given, records the destination's folder before anything is written there.
    explicit ReplacingFile(const QString &destination, const DownloadFolders *folders = nullptr, Start start = Start::fresh);
    ~ReplacingFile(); // removes the temporary file unless committed
    ReplacingFile(const ReplacingFile &) = delete;
    ReplacingFile &operator=(const ReplacingFile &) = delete;

    // How many bytes a continued temporary file held when it was taken up (0 for a fresh one);
    // writes go after them.
    qint64 keptBytes() const { return m_kept; }
    // Drops the kept bytes, for a source that cannot continue where they end.
    void restart();
    // The bytes written so far, kept ones included.
    qint64 size();
    // The MD5 digest of those bytes.
    QByteArray md5();
    void write(const char *data, qint64 size);
    // The temporary file itself, for writers that take a device (HTTP, SFTP).
    QIODevice &device() { return m_file; }
    void commit();

private:
    [[noreturn]] void fail(const QString &reason) const;
    bool takeUpKept(const QString &folder, const QString &name);

    QString m_destination;
    QString m_path; // of the temporary file
    QFile m_file;
    qint64 m_kept = 0;
    bool m_committed = false;
};

// Fails unless a download holds as many bytes as the server said the file has (`expected`; -1:
// unknown), before the download replaces anything.
void requireWholeDownload(qint64 held, qint64 expected);

} // namespace tesmor

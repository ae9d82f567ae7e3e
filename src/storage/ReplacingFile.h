#pragma once

#include <QFile>
#include <QString>

namespace tesmor {

// A download's local file: written beside its destination under a temporary name and renamed
// over it only by commit(), so a failed transfer leaves the destination as it was. Unlike
// QSaveFile it does not sync to disk first: that would cost a large download seconds for a
// guarantee no download needs. Errors throw StorageError with the file's path and reason.
class ReplacingFile {
public:
    explicit ReplacingFile(const QString &destination);
    ~ReplacingFile(); // removes the temporary file unless committed
    ReplacingFile(const ReplacingFile &) = delete;
    ReplacingFile &operator=(const ReplacingFile &) = delete;

    void write(const char *data, qint64 size);
    // The temporary file itself, for writers that take a device (HTTP, SFTP).
    QIODevice &device() { return m_file; }
    void commit();

private:
    [[noreturn]] void fail(const QString &reason) const;

    QString m_destination;
    QFile m_file;
    bool m_committed = false;
};

} // namespace tesmor

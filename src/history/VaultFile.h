#pragma once

#include "crypto/VaultKey.h"
#include "history/HistoryItem.h"
#include "history/VaultPayload.h"

#include <QList>
#include <QString>

namespace tesmor {

// The history on disk, written so that a new clip costs about its own size, not the whole list:
// vault.enc holds the whole list as of the last compaction (the document older releases read,
// plus the generation its log continues), vault.log the changes since, each sealed on its own and
// appended. A change names the records it keeps from the list before it by ranges of places and
// carries only the records that are new or changed. When the log has grown as large as the base,
// the whole list is written to vault.enc again and the log starts over.
//
// Crash safety: vault.enc is only ever replaced whole (temporary file, then rename), and a log
// entry counts only when it is whole and authentic, in its place (generation and sequence). A
// process killed at any moment leaves files that open with at most the change under way lost.
//
// Not thread-safe: lives on the history store's disk worker.
// A log's changes, opened and decoded, and the place in the log each ends.
struct LogEntries {
    QList<VaultPayload::Change> changes;
    QList<qsizetype> ends;
};

class VaultFile {
public:
    explicit VaultFile(const QString &root);

    // Reads vault.enc and replays the log on it. A missing vault is an empty history; throws for
    // an unreadable vault.enc. A damaged or stale log tail is dropped, and the next write compacts.
    QList<HistoryItem> load(const VaultKey &key);
    // Makes `items` the stored history: appends the change since the last load or write, or
    // compacts. Failures leave the files as they were and make the next write a compaction.
    void write(const QList<HistoryItem> &items, const VaultKey &key);
    // Moves an unreadable vault and its log aside, so that the next write starts afresh.
    void moveAside();

    // Bytes the log may reach before it is folded into vault.enc, whatever the base's size.
    static constexpr qint64 minimumLogSize = 256 * 1024;
    // Larger entries are damage: no change of a history of limited clips comes near this.
    static constexpr quint32 maxEntrySize = 256 * 1024 * 1024;

    QString basePath() const { return m_base; }
    QString logPath() const { return m_log; }

private:
    void compact(const QList<HistoryItem> &items, const VaultKey &key);
    bool append(const QByteArray &entry);
    void replay(LogEntries entries, qsizetype logSize);

    QString m_base;
    QString m_log;
    QList<HistoryItem> m_written; // the history the files hold
    quint64 m_generation = 0;
    quint64 m_sequence = 0; // entries in the log of this generation
    qint64 m_baseSize = 0;
    qint64 m_logSize = 0;
    bool m_compactNext = true; // the log cannot be appended to as it is
};

} // namespace tesmor

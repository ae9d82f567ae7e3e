#pragma once

#include "history/HistoryItem.h"

#include <QByteArray>
#include <QList>

#include <variant>

namespace tesmor::VaultPayload {

// The vault's documents in their binary form (CBOR, opened by the self-describing tag): vault.enc
// holds {"generation": N, "items": [record...]}, each log entry {"generation": N, "sequence": S,
// "list": [part...]}. A record is a map of the names of its JSON form (toJson); its id a 16-byte
// string, createdAt milliseconds since 1970-01-01 UTC, texts UTF-8, optional members absent when
// unset. Older releases wrote the same documents as JSON; both forms are read, only this one is
// written. Reading throws VaultError(corrupt) for anything that is not such a document: a missing
// or mistyped member, an unknown kind, or a length past the end of the bytes.

// A change the log holds: the list after it, as runs of places in the list before it and the
// records that are new or changed, in order.
struct Change {
    struct Run {
        qsizetype start = 0;
        qsizetype count = 0;
        bool operator==(const Run &) const = default;
    };
    using Part = std::variant<Run, HistoryItem>;
    quint64 generation = 0;
    quint64 sequence = 0;
    QList<Part> parts;
};

QByteArray encode(const QList<HistoryItem> &items, quint64 generation = 0);
// `generation` is 0 for a vault of a release before the log. `olderForm`: the document was JSON.
QList<HistoryItem> decode(QByteArray document, quint64 *generation = nullptr, bool *olderForm = nullptr);

QByteArray encodeChange(const Change &change);
Change decodeChange(QByteArray entry);

} // namespace tesmor::VaultPayload

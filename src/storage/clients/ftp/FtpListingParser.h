#pragma once

#include "storage/StorageModel.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

// Directory listings as FTP servers send them: MLSD lines (RFC 3659) or Unix "ls -l" lines, in
// any mix, since the client cannot know beforehand which one a server sends. Permission bits come
// from MLSD's "unix.mode" fact or the Unix line's "rwx" field. Pure functions:
// text in, items out; they never fail. Dates: MLSD's "modify" fact (UTC); a Unix line's date read
// as UTC (servers leave the zone out), its missing year the one that puts it no later than a day
// after `now`.
namespace tesmor::ftp {

// The server paths of one folder's items.
class ItemPaths {
public:
    explicit ItemPaths(const QString &folder);
    QString child(const QString &name) const;

private:
    QString m_folder;
    QString m_prefix; // the folder as its items' paths start, ending in "/"
};

// Reads a listing's bytes as they arrive, line by line: never the listing's whole text is held,
// only the line still arriving and each item in a compact form (a hostile server's endless
// listing costs little before its limits end it). Line ends are those of parseListing.
class ListingReader {
public:
    // `folder` is the server path of the listed folder; the items' paths are built under it.
    explicit ListingReader(const QString &folder, const QDateTime &now = QDateTime::currentDateTimeUtc());

    void add(QByteArrayView bytes);
    // Every line read (MLSD first, then Unix), "." and ".." dropped, sorted for listing. The end
    // of the listing also ends its last line.
    QList<RemoteItem> finish();

private:
    void readLine(QByteArrayView bytes);

    ItemPaths m_paths;
    QDateTime m_now;
    QByteArray m_pending; // the start of a line whose end has not arrived
    qsizetype m_scanned = 0; // how much of it is known to hold no line end
    struct Entry {
        qint64 size;
        qint64 modified; // milliseconds since the epoch, UTC
        quint32 nameEnd; // where its name ends in m_names (a listing is bounded far below 4 Gi)
        qint16 mode;     // permission bits, -1 for none
        bool isDir;
        bool hasModified;
    };
    std::vector<Entry> m_entries;
    QString m_names; // every entry's name, one after the other
};

// The same for a listing already read whole, as text made by nameFromServer.
QList<RemoteItem> parseListing(const QString &text, const QString &folder,
                               const QDateTime &now = QDateTime::currentDateTimeUtc());

std::optional<RemoteItem> parseMlsdLine(const QString &line, const QString &folder);
std::optional<RemoteItem> parseUnixLine(const QString &line, const QString &folder,
                                        const QDateTime &now = QDateTime::currentDateTimeUtc());

} // namespace tesmor::ftp

#pragma once

#include "storage/StorageModel.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// Directory listings as FTP servers send them: MLSD lines (RFC 3659) or Unix "ls -l" lines, in
// any mix, since the client cannot know beforehand which one a server sends. Pure functions:
// text in, items out; they never fail. Dates: MLSD's "modify" fact (UTC); a Unix line's date read
// as UTC (servers leave the zone out), its missing year the one that puts it no later than a day
// after `now`.
namespace tesmor::ftp {

// Every line read (MLSD first, then Unix), "." and ".." dropped, in listing order.
// `folder` is the server path of the listed folder; the items' paths are built under it.
QList<RemoteItem> parseListing(const QString &text, const QString &folder,
                               const QDateTime &now = QDateTime::currentDateTimeUtc());

std::optional<RemoteItem> parseMlsdLine(const QString &line, const QString &folder);
std::optional<RemoteItem> parseUnixLine(const QString &line, const QString &folder,
                                        const QDateTime &now = QDateTime::currentDateTimeUtc());
// `facts` maps lower-cased fact names to their values.
std::optional<RemoteItem> itemFromFacts(const QString &name, const QHash<QString, QString> &facts,
                                        const QString &folder);

} // namespace tesmor::ftp

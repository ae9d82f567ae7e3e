#pragma once

#include "storage/StorageModel.h"

#include <QDateTime>
#include <QString>

#include <chrono>

// Links to a saved site's files that others can open in a browser.
namespace tesmor {

// How long a signed link stays valid when the settings say nothing.
inline constexpr char defaultLinkExpiry[] = "7d";

// "30m", "12h", "7d": a whole number (1 to 99999) of minutes, hours or days. Throws StorageError
// with the text the user sees for anything else.
std::chrono::seconds parseLinkExpiry(const QString &text);

// The site's public URL followed by the file's path below the site's starting folder (its bucket
// or container, else its initial path), each segment percent-encoded. Throws StorageError when the
// site has no usable public URL or the path is not a file below the starting folder.
QString publicLink(const StorageSite &site, const QString &path);

// The link to the file at `path` (a path as the site's client takes it): the public link when the
// site has a public URL; else a presigned download link for S3 and Wasabi, or a read-only SAS
// link for Azure, valid for `expiry` from `now`; else (FTP, SFTP) the StorageError "Set a public
// URL for the site NAME". Made from the site alone: nothing is sent to the server. Throws
// StorageError with the text the user sees.
QString shareLink(const StorageSite &site, const QString &path, std::chrono::seconds expiry,
                  const QDateTime &now = QDateTime::currentDateTimeUtc());

} // namespace tesmor

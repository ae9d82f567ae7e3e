#pragma once

#include "net/HttpSession.h"
#include "storage/StorageClient.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <initializer_list>

namespace tesmor {

// How an S3 or Azure client is made, beyond its site.
struct ObjectStoreOptions {
    HttpSession::Options http;
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTimeUtc(); }; // read once per request
    int pageSize = 0; // entries per listing request; 0 leaves it to the service
    // Larger files go up in parts, several at once (S3 multipart upload, Azure blocks).
    qint64 partThreshold = 64 * 1024 * 1024;
};

} // namespace tesmor

// What the S3 and Azure clients share around an HTTP exchange.
namespace tesmor::ObjectStoreHttp {

// Passes when the status is accepted; otherwise throws StorageError with the reply's first
// <Message>, else its first <Code>, else "HTTP <status>".
void throwIfNeeded(const HttpResponse &response, std::initializer_list<int> accepted);

enum class Direction { download, upload };

// Makes `request` report its bytes to `control` and stop on a cancel. An upload whose body went
// out whole is past cancelling: the server may have stored it already, and the answer says so.
void reportTo(HttpRequest &request, const TransferControl &control, Direction direction);

// Sends `request` and streams an accepted answer's body into a temporary file beside
// `localPath`, which replaces `localPath` only once the whole body arrived; on any failure or
// cancel `localPath` is left as it was. `folders` records where the temporary file goes.
void downloadToFile(const HttpSession &session, HttpRequest request, const QString &localPath,
                    const DownloadFolders *folders, std::initializer_list<int> accepted, const TransferControl &control);

// The size of a local file about to be uploaded; throws the file error when it cannot be read.
qint64 readableFileSize(const QString &localPath);

} // namespace tesmor::ObjectStoreHttp

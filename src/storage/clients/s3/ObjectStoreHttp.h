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
// `before`: bytes that were moved earlier and count as done (a continued download).
void reportTo(HttpRequest &request, const TransferControl &control, Direction direction, qint64 before = 0);

// Sends `request` and streams an accepted answer's body into a temporary file beside
// `localPath`, which replaces `localPath` only once the whole body arrived; on any failure or
// cancel `localPath` is left as it was. `folders` records where the temporary file goes.
void downloadToFile(const HttpSession &session, HttpRequest request, const QString &localPath,
                    const DownloadFolders *folders, std::initializer_list<int> accepted, const TransferControl &control);

// What a store tells of an object before it is read: its size and, where the store gives one,
// the MD5 digest of its bytes (empty when it gives none).
struct ObjectFacts {
    qint64 size = -1;
    QByteArray md5;
};

// A download that continues the temporary file an interrupted one left beside `localPath` (see
// ReplacingFile): `request(from)` asks for the object's bytes from `from` on (from 0: the whole).
// The whole is checked against `facts` (size, and MD5 when known) before it replaces `localPath`.
void continueToFile(const HttpSession &session, const std::function<HttpRequest(qint64 from)> &request,
                    const ObjectFacts &facts, const QString &localPath, const DownloadFolders *folders,
                    const TransferControl &control);

// The size of a local file about to be uploaded; throws the file error when it cannot be read.
qint64 readableFileSize(const QString &localPath);

} // namespace tesmor::ObjectStoreHttp

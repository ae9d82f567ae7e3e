#pragma once

#include "net/HttpSession.h"
#include "storage/StorageClient.h"
#include "storage/clients/s3/ObjectStoreHttp.h"
#include "storage/clients/s3/ObjectStorePaths.h"

#include <QMap>
#include <QThreadPool>

#include <chrono>
#include <optional>

namespace tesmor {

// The client for Azure Blob Storage over HTTPS with Shared Key authorization. Blob names use "/"
// as a folder separator; a folder made here holds an empty ".keep" placeholder blob. With a
// container in the site, paths are blob names inside it; without one, the top level lists the
// containers and a path begins with a container.
class AzureClient final : public StorageClient {
public:
    AzureClient(StorageSite site, QString serviceVersion, ObjectStoreOptions options = {});

    void connect() override;
    void disconnect() noexcept override {}
    QList<RemoteItem> list(const QString &path) override;
    using StorageClient::download;
    using StorageClient::upload;
    void download(const QString &remotePath, const QString &localPath, const TransferControl &control) override;
    void upload(const QString &localPath, const QString &remotePath, const TransferControl &control) override;
    // A download continues with a range; an upload starts over (no uncommitted blocks are kept).
    void resumeDownload(const QString &remotePath, const QString &localPath, const TransferControl &control) override;
    void remove(const QString &path, bool isDir) override;
    void mkdir(const QString &path) override;
    // Blob storage has no rename: Copy Blob, then the original deleted (a folder, blob by blob).
    void rename(const QString &from, const QString &to) override;
    QThreadPool *worker() override { return &m_pool; }

    QString serviceHost() const; // <account>.<endpoint domain>, the domain may carry a port

    // A read-only link to the one blob at `path` (a service SAS), valid until `expiry` has passed
    // from the client's clock's now, signed with the account key. Nothing is sent. Throws
    // StorageError for a path that names no blob.
    QByteArray readOnlyLink(const QString &path, std::chrono::seconds expiry) const;

    // Shared Key signing, exposed for tests. `canonicalHeaders` holds the x-ms- headers with
    // lower-case names; `contentLength` empty or zero writes an empty line.
    static QByteArray canonicalResource(const QString &account, const QByteArray &url);
    static QByteArray stringToSign(const QByteArray &method, const QByteArray &url, const QString &account,
                                   const QMap<QByteArray, QByteArray> &canonicalHeaders,
                                   std::optional<qint64> contentLength, const QByteArray &contentType);
    static QString rfc1123(const QDateTime &time);

private:
    struct Upload {
        HttpBody body;
        qint64 length;
        bool wholeBlob = true; // false: a block or a block list, which name no blob type
    };
    QString account() const;
    QString containerSetting() const;
    QByteArray accountKey() const;
    QByteArray blobUrl(const QString &container, const QString &blob) const;
    // `extra`: further x-ms- headers, lower-case names.
    HttpRequest signedRequest(const QByteArray &method, const QByteArray &url, const std::optional<Upload> &upload,
                              const QMap<QByteArray, QByteArray> &extra = {}) const;
    void copyBlob(const ObjectStorePaths::Location &source, const ObjectStorePaths::Location &target);
    QList<RemoteItem> listContainers();
    QList<RemoteItem> listBlobs(const QString &container, const QString &prefix, const std::optional<QString> &root);
    // Calls `takePage` with each page's reply text until it returns false or the listing ends.
    void forEachPage(QByteArray url, const std::function<bool(const QString &)> &takePage);
    void putBlob(const QString &container, const QString &blob, Upload upload, const TransferControl &control);
    // Put Block for every part, then Put Block List; nothing is committed unless every block arrived.
    void uploadInBlocks(const QString &localPath, const QByteArray &url, qint64 size, const TransferControl &control);

    StorageSite m_site;
    QString m_version;
    HttpSession m_session;
    std::function<QDateTime()> m_clock;
    int m_pageSize;
    qint64 m_partThreshold;
    QThreadPool m_pool;
};

} // namespace tesmor

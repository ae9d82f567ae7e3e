#pragma once

#include "net/HttpSession.h"
#include "storage/StorageClient.h"
#include "storage/clients/s3/AwsV4.h"
#include "storage/clients/s3/ObjectStoreHttp.h"

#include <QDateTime>
#include <QThreadPool>

#include <chrono>
#include <functional>
#include <optional>

namespace tesmor {

// The client for Amazon S3, Wasabi and other S3-compatible stores: virtual-hosted buckets over
// HTTPS, every request signed with AWS Signature V4. "/" in keys separates folders; an empty
// object whose key ends in "/" marks a folder without files. With a bucket in the site, paths are
// keys inside it; without one, the top level lists the buckets and a path begins with a bucket.
class S3Client final : public StorageClient {
public:
    explicit S3Client(StorageSite site, ObjectStoreOptions options = {});

    void connect() override;
    void disconnect() noexcept override {}
    QList<RemoteItem> list(const QString &path) override;
    using StorageClient::download;
    using StorageClient::upload;
    void download(const QString &remotePath, const QString &localPath, const TransferControl &control) override;
    void upload(const QString &localPath, const QString &remotePath, const TransferControl &control) override;
    // A download continues with a Range request; an upload starts over (a store keeps no partial object).
    void resumeDownload(const QString &remotePath, const QString &localPath, const TransferControl &control) override;
    void remove(const QString &path, bool isDir) override;
    void mkdir(const QString &path) override;
    // S3 has no rename: the object is copied, then the original deleted (a folder, object by object).
    void rename(const QString &from, const QString &to) override;
    QThreadPool *worker() override { return &m_pool; }

    QString region() const;       // the site's, else the kind's default
    QString endpointHost() const; // the site's host (may carry a port), else the provider's regional one

    static QString contentType(const QString &fileName);

    // A link that lets anyone download the object at `path` until `expiry` has passed from the
    // client's clock's now, signed with the site's keys. Nothing is sent. Throws StorageError for
    // an expiry beyond seven days or a path that names no object.
    QByteArray presignedDownloadUrl(const QString &path, std::chrono::seconds expiry) const;

    // One page of a ListObjectsV2 reply as items. `rootBucket` is set in root mode, where item
    // paths begin with the bucket.
    struct ListingPage {
        QList<RemoteItem> items;
        QString continuationToken; // empty when the listing is complete
    };
    static ListingPage parseListingPage(const QString &xml, const QString &listingPrefix,
                                        const std::optional<QString> &rootBucket);

private:
    struct Location {
        QString bucket;
        QString key;
    };
    Location split(const QString &path) const;
    QString bucketSetting() const;
    QList<RemoteItem> listBuckets();
    // Calls `takePage` with each page's items until it returns false or the listing ends.
    void forEachListingPage(const QString &bucket, const QString &prefix, const std::optional<QString> &rootBucket,
                            const std::function<bool(const QList<RemoteItem> &)> &takePage);
    QList<RemoteItem> listObjects(const QString &bucket, const QString &prefix, const std::optional<QString> &rootBucket);
    QByteArray objectUrl(const Location &location) const;
    HttpRequest signedRequest(const QByteArray &method, const QByteArray &url, const AwsV4::HeaderMap &extra,
                              const QByteArray &payloadHash) const;
    // The object's size and MD5 (its ETag, when that is a plain digest); absent when there is no such object.
    std::optional<ObjectStoreHttp::ObjectFacts> objectFacts(const Location &location);
    void copyObject(const Location &source, const Location &target);
    // A multipart upload; any failure or cancel aborts it, so no unfinished upload is left behind.
    void uploadInParts(const QString &localPath, const QByteArray &url, qint64 size, const TransferControl &control);

    StorageSite m_site;
    HttpSession m_session;
    std::function<QDateTime()> m_clock;
    int m_pageSize;
    qint64 m_partThreshold;
    QThreadPool m_pool;
};

} // namespace tesmor

/*
 * Implements the storage client for S3-style services by sending AWS Signature V4 signed HTTP
 * requests to bucket-prefixed hosts (bucket.endpoint). Browser paths become a bucket and key
 * through ObjectStorePaths, either with the site's bucket or, when it is empty, with the first
 * segment as the bucket. Listings walk ListObjectsV2 pages with "/" as delimiter. Downloads go to
 * a temporary file and can resume by byte range. Uploads go whole or as a multipart upload, and
 * renames copy then delete. The session, clock, page size and part threshold come from
 * ObjectStoreOptions and are shared by every request.
 */
#include "storage/clients/s3/S3Client.h"

#include "crypto/Digest.h"
#include "storage/FolderTree.h"
#include "storage/StorageError.h"
#include "storage/UploadSource.h"
#include "storage/clients/s3/ObjectStoreHttp.h"
#include "storage/clients/s3/ObjectStorePaths.h"
#include "storage/clients/s3/PartedUpload.h"
#include "storage/clients/s3/UriEncoding.h"
#include "storage/clients/s3/XMLBits.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <stdexcept>
#include <vector>

namespace tesmor {

namespace {

// Caps both this client's thread pool and the number of parts sent at once in a multipart upload.
constexpr int kMaxParallelRequests = 4;
// S3 takes parts of 5 MiB and more (the last may be smaller), at most 10,000 of them.
constexpr qint64 kMinimumPartSize = 8 * 1024 * 1024;
// Passed to PartedUpload::plan, which enlarges the part size so that no upload needs more than
// this many parts.
constexpr int kMaxParts = 10'000;

// ISO 8601 internet date-time, with or without fractional seconds.
std::optional<QDateTime> parseModified(const std::optional<QString> &text)
{
    // The pattern admits only a full date, time and zone, with optional fractions. The text is
    // upper-cased before parsing so that a lower-case "t" or "z", which the case-insensitive match
    // lets through, reads too.
    static const QRegularExpression internetDateTime(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$)"),
        QRegularExpression::CaseInsensitiveOption);
    if (!text || !internetDateTime.match(*text).hasMatch())
        return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(text->toUpper(), Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed.toUTC();
}

// A missing or non-numeric Size reads as 0 rather than failing the listing.
qint64 parseSize(const std::optional<QString> &text)
{
    bool ok = false;
    const qint64 size = text ? text->toLongLong(&ok) : 0;
    return ok ? size : 0;
}

// In root mode the bucket leads the path: bucket "photos" and name "2020/a.jpg" give the
// normalised "photos/2020/a.jpg". Otherwise the key itself, without a leading "/", is the path.
QString itemPath(const std::optional<QString> &rootBucket, const QString &name)
{
    if (rootBucket)
        return normalizeRemotePath(*rootBucket + QLatin1Char('/') + name);
    return ObjectStorePaths::withoutLeadingSlash(name);
}

// An empty body still has a payload hash in the signature; this is the one signed for requests
// with an empty body.
QByteArray emptyPayloadHash()
{
    return Digest::sha256Hex(QByteArray()).toLatin1();
}

} // namespace

S3Client::S3Client(StorageSite site, ObjectStoreOptions options)
    : m_site(std::move(site)), m_session(options.http), m_clock(std::move(options.clock)), m_pageSize(options.pageSize),
      m_partThreshold(options.partThreshold)
{
    // The pool takes at most kMaxParallelRequests threads.
    m_pool.setMaxThreadCount(kMaxParallelRequests);
}

// A blank region falls back by service kind: "ca-central-1" for Wasabi, "us-east-1" otherwise.
QString S3Client::region() const
{
    const QString region = m_site.region.trimmed();
    if (!region.isEmpty())
        return region;
    return m_site.kind == StorageKind::wasabi ? QStringLiteral("ca-central-1") : QStringLiteral("us-east-1");
}

// A blank host is replaced by the kind's regional endpoint for region(). The result, combined with
// the site's port by objectStoreAuthority, is the host every bucket name is prefixed to.
QString S3Client::endpointHost() const
{
    QString host = m_site.host.trimmed();
    if (host.isEmpty())
        host = m_site.kind == StorageKind::wasabi ? Endpoints::wasabiRegional(region()) : Endpoints::amazonRegional(region());
    return objectStoreAuthority(host, m_site.port);
}

QString S3Client::bucketSetting() const
{
    return m_site.bucket.trimmed();
}

// Only the last extension counts, case-insensitively: "report.PDF" maps to application/pdf, while
// "archive.tar.gz" and ".profile" fall back to application/octet-stream.
QString S3Client::contentType(const QString &fileName)
{
    // A name whose only "." is its first character (".profile") has no extension.
    const QString name = QFileInfo(fileName).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot > 0 ? name.mid(dot + 1).toLower() : QString();
    static const QHash<QString, QString> types{
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("png"), QStringLiteral("image/png")},
        {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("html"), QStringLiteral("text/html")},
        {QStringLiteral("htm"), QStringLiteral("text/html")},
        {QStringLiteral("txt"), QStringLiteral("text/plain")},
        {QStringLiteral("json"), QStringLiteral("application/json")},
        {QStringLiteral("zip"), QStringLiteral("application/zip")},
    };
    return types.value(extension, QStringLiteral("application/octet-stream"));
}

S3Client::Location S3Client::split(const QString &path) const
{
    const ObjectStorePaths::Location location = ObjectStorePaths::split(path, bucketSetting());
    return {location.container, location.key};
}

// Each call reads m_clock once, so each request is signed with its own time. The region, the
// service "s3", the site's username and its secret all go into the signature, while the payload
// hash comes from the caller.
HttpRequest S3Client::signedRequest(const QByteArray &method, const QByteArray &url, const AwsV4::HeaderMap &extra,
                                    const QByteArray &payloadHash) const
{
    const AwsV4::HeaderMap headers =
        AwsV4::headers({method, url, extra, payloadHash},
                       {region(), QStringLiteral("s3"), m_site.username, m_site.secret}, m_clock());
    HttpRequest request;
    request.method = method;
    request.url = url;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        if (it.key().toLower() != QLatin1String("host")) // the transport writes Host itself
            request.headers.append({it.key().toUtf8(), it.value().toUtf8()});
    }
    return request;
}

QByteArray S3Client::objectUrl(const Location &location) const
{
    const QString host = location.bucket + QLatin1Char('.') + endpointHost();
    if (location.bucket.isEmpty() || !UriEncoding::isHostWithOptionalPort(host))
        throw StorageError(QStringLiteral("Bad object URL"));
    return "https://" + host.toUtf8() + '/' + UriEncoding::encodePath(ObjectStorePaths::withoutLeadingSlash(location.key));
}

// The expiry must lie between 1 second and AwsV4::maxPresignedSeconds, and the path must name an
// object, not only a bucket. The link is signed with the current clock reading.
QByteArray S3Client::presignedDownloadUrl(const QString &path, std::chrono::seconds expiry) const
{
    if (expiry.count() > AwsV4::maxPresignedSeconds)
        throw StorageError(QStringLiteral("S3 links last at most 7 days: choose a shorter expiry"));
    if (expiry.count() < 1)
        throw StorageError(QStringLiteral("A link must stay valid for at least a second"));
    const Location location = split(path);
    if (location.key.isEmpty())
        throw StorageError(QStringLiteral("Only a file has a link, not a bucket"));
    return AwsV4::presignedUrl("GET", objectUrl(location), {region(), QStringLiteral("s3"), m_site.username, m_site.secret},
                               m_clock(), expiry.count());
}

// A bucket listing is the connection test: bad credentials or a bad endpoint throw from there.
void S3Client::connect()
{
    listBuckets();
}

QList<RemoteItem> S3Client::listBuckets()
{
    const QString host = endpointHost();
    if (!UriEncoding::isHostWithOptionalPort(host))
        throw StorageError(QStringLiteral("Bad endpoint"));
    const HttpResponse response =
        m_session.send(signedRequest("GET", "https://" + host.toUtf8() + '/', {}, AwsV4::unsignedPayload));
    ObjectStoreHttp::throwIfNeeded(response, {200, 204});
    QList<RemoteItem> buckets;
    for (const QString &block : XMLBits::blocks(QString::fromUtf8(response.body), QStringLiteral("Bucket"))) {
        if (const auto name = XMLBits::value(block, QStringLiteral("Name")))
            buckets.append(RemoteItem{*name, *name, true, 0, std::nullopt});
    }
    return buckets; // in reply order
}

// Three cases: a site bucket lists inside it, with item paths relative to it; root mode at the top
// lists buckets; root mode inside a bucket lists there, with the bucket leading each item path.
QList<RemoteItem> S3Client::list(const QString &path)
{
    QList<RemoteItem> items;
    const QString bucket = bucketSetting();
    const Location location = split(path);
    if (!bucket.isEmpty())
        items = listObjects(bucket, normalizeRemotePath(path), std::nullopt);
    else if (location.bucket.isEmpty())
        items = listBuckets();
    else
        items = listObjects(location.bucket, location.key, location.bucket);
    leaveOutUnaddressable(items);
    return items;
}

// CommonPrefixes entries become folders and Contents entries become files. A continuation token is
// kept only when IsTruncated reads "true" in any case; otherwise it stays empty and the listing
// ends.
S3Client::ListingPage S3Client::parseListingPage(const QString &xml, const QString &listingPrefix,
                                                 const std::optional<QString> &rootBucket)
{
    ListingPage page;
    for (const QString &block : XMLBits::blocks(xml, QStringLiteral("CommonPrefixes"))) {
        const auto prefix = XMLBits::value(block, QStringLiteral("Prefix"));
        if (!prefix)
            continue;
        page.items.append(
            RemoteItem{ObjectStorePaths::lastSegment(*prefix), itemPath(rootBucket, *prefix), true, 0, std::nullopt});
    }
    for (const QString &block : XMLBits::blocks(xml, QStringLiteral("Contents"))) {
        const auto key = XMLBits::value(block, QStringLiteral("Key"));
        // The folder's own marker and every other marker never show as files.
        if (!key || *key == listingPrefix || key->endsWith(QLatin1Char('/')))
            continue;
        page.items.append(RemoteItem{ObjectStorePaths::lastSegment(*key), itemPath(rootBucket, *key), false,
                                     parseSize(XMLBits::value(block, QStringLiteral("Size"))),
                                     parseModified(XMLBits::value(block, QStringLiteral("LastModified")))});
    }
    if (XMLBits::value(xml, QStringLiteral("IsTruncated")).value_or(QString()).compare(QLatin1String("true"),
                                                                                     Qt::CaseInsensitive) == 0)
        page.continuationToken = XMLBits::value(xml, QStringLiteral("NextContinuationToken")).value_or(QString());
    return page;
}

// Fetches pages until the caller's `takePage` returns false or a page carries no continuation
// token. Each token is remembered so that a repeated one throws instead of looping.
void S3Client::forEachListingPage(const QString &bucket, const QString &prefix,
                                  const std::optional<QString> &rootBucket,
                                  const std::function<bool(const QList<RemoteItem> &)> &takePage)
{
    // The prefix ends in "/" and the delimiter is "/", so only the folder's direct children come
    // back; deeper keys are folded into CommonPrefixes.
    const QString listingPrefix = ObjectStorePaths::listingPrefix(prefix);
    const QString host = bucket + QLatin1Char('.') + endpointHost();
    if (bucket.isEmpty() || !UriEncoding::isHostWithOptionalPort(host))
        throw StorageError(QStringLiteral("Bad list URL"));
    QByteArray baseUrl =
        "https://" + host.toUtf8() + "/?list-type=2&delimiter=%2F&prefix=" + UriEncoding::encodeText(listingPrefix);
    if (m_pageSize > 0)
        baseUrl += "&max-keys=" + QByteArray::number(m_pageSize);

    QString token;
    QSet<QString> seenTokens;
    while (true) {
        // The first request carries no token; each later one carries the token from the page
        // before it.
        const QByteArray url = token.isEmpty() ? baseUrl : baseUrl + "&continuation-token=" + UriEncoding::encodeText(token);
        const HttpResponse response = m_session.send(signedRequest("GET", url, {}, AwsV4::unsignedPayload));
        ObjectStoreHttp::throwIfNeeded(response, {200, 204});
        const ListingPage page = parseListingPage(QString::fromUtf8(response.body), listingPrefix, rootBucket);
        if (!takePage(page.items) || page.continuationToken.isEmpty())
            return;
        // A service that hands back a token it gave before would keep us asking for ever.
        if (seenTokens.contains(page.continuationToken))
            throw StorageError(QStringLiteral("The server repeated a page"));
        seenTokens.insert(page.continuationToken);
        token = page.continuationToken;
    }
}

QList<RemoteItem> S3Client::listObjects(const QString &bucket, const QString &prefix,
                                        const std::optional<QString> &rootBucket)
{
    QList<RemoteItem> items;
    forEachListingPage(bucket, prefix, rootBucket, [&items](const QList<RemoteItem> &page) {
        items.append(page);
        return true;
    });
    // Items are sorted once, after all pages have arrived, so the order does not depend on where
    // pages were cut.
    sortForListing(items);
    return items;
}

// The whole object is fetched by one GET; `localPath` changes only if the body arrives complete.
void S3Client::download(const QString &remotePath, const QString &localPath, const TransferControl &control)
{
    const QByteArray url = objectUrl(split(remotePath));
    ObjectStoreHttp::downloadToFile(m_session, signedRequest("GET", url, {}, AwsV4::unsignedPayload), localPath,
                                    downloadFolders(), {200, 204}, control);
}

// A HEAD request with status 404 means no such object and returns nothing, while other failures
// throw. A Content-Length that does not parse leaves the size at -1.
std::optional<ObjectStoreHttp::ObjectFacts> S3Client::objectFacts(const Location &location)
{
    const HttpResponse response = m_session.send(signedRequest("HEAD", objectUrl(location), {}, AwsV4::unsignedPayload));
    if (response.status == 404)
        return std::nullopt;
    ObjectStoreHttp::throwIfNeeded(response, {200});
    ObjectStoreHttp::ObjectFacts facts;
    bool ok = false;
    facts.size = response.header("Content-Length").toLongLong(&ok);
    if (!ok)
        facts.size = -1;
    // A whole object's ETag is the MD5 of its bytes; one sent in parts ends in "-COUNT" and is not.
    static const QRegularExpression plainDigest(QStringLiteral("^\"?([0-9a-fA-F]{32})\"?$"));
    // The quotes are optional and exactly 32 hex digits must follow. A multipart ETag such as
    // "…-3" fails the match, so its MD5 stays empty and only the size is checked.
    const QRegularExpressionMatch match = plainDigest.match(QString::fromLatin1(response.header("ETag")));
    if (match.hasMatch())
        facts.md5 = QByteArray::fromHex(match.captured(1).toLatin1());
    return facts;
}

// The object must exist first, since its facts check the finished file. A continued download asks
// for the rest by range: from 1048576 it sends "bytes=1048576-".
void S3Client::resumeDownload(const QString &remotePath, const QString &localPath, const TransferControl &control)
{
    const Location location = split(remotePath);
    const auto facts = objectFacts(location);
    if (!facts)
        throw StorageError(QStringLiteral("The specified key does not exist."));
    const QByteArray url = objectUrl(location);
    ObjectStoreHttp::continueToFile(m_session, [&](qint64 from) {
        if (from == 0)
            return signedRequest("GET", url, {}, AwsV4::unsignedPayload);
        return signedRequest("GET", url, {{QStringLiteral("range"), QStringLiteral("bytes=%1-").arg(from)}}, AwsV4::unsignedPayload);
    }, *facts, localPath, downloadFolders(), control);
}

// The copy source is "/bucket/" followed by the encoded key. The request has an empty body, signed
// with the empty-body hash.
void S3Client::copyObject(const Location &source, const Location &target)
{
    const QString copySource = QLatin1Char('/') + source.bucket + QLatin1Char('/')
        + QString::fromLatin1(UriEncoding::encodePath(ObjectStorePaths::withoutLeadingSlash(source.key)));
    HttpRequest request = signedRequest("PUT", objectUrl(target), {{QStringLiteral("x-amz-copy-source"), copySource}},
                                        emptyPayloadHash());
    request.body = HttpBody::bytes(QByteArray());
    HttpResponse copied = m_session.send(request);
    // Like a multipart completion, a copy may answer 200 and report its failure in the body.
    if (QString::fromUtf8(copied.body).contains(QLatin1String("<Error>")))
        copied.status = 0;
    ObjectStoreHttp::throwIfNeeded(copied, {200});
}

// Whether the source is a file is decided by a HEAD request. A file is copied then deleted, so a
// failed copy leaves the source in place. Anything else is treated as a folder and moved file by
// file through copyObject.
void S3Client::rename(const QString &from, const QString &to)
{
    const Location source = split(from);
    const Location target = split(to);
    if (source.key.isEmpty() || target.key.isEmpty())
        throw StorageError(QStringLiteral("A bucket cannot be renamed"));
    if (objectFacts(source)) {
        copyObject(source, target);
        remove(from, false);
        return;
    }
    moveRemoteFolderByCopy(*this, from, to, [this](const QString &file, const QString &copy) {
        copyObject(split(file), split(copy));
    });
}

// Files larger than m_partThreshold go in parts; a file of exactly the threshold goes whole.
void S3Client::upload(const QString &localPath, const QString &remotePath, const TransferControl &control)
{
    const QByteArray url = objectUrl(split(remotePath));
    const qint64 size = ObjectStoreHttp::readableFileSize(localPath);
    if (size > m_partThreshold) {
        uploadInParts(localPath, url, size, control);
        return;
    }
    // The payload hash is signed, so the file is read twice: once to hash it, once to send it.
    HttpRequest request = signedRequest("PUT", url, {{QStringLiteral("content-type"), contentType(localPath)}},
                                        PartedUpload::sha256HexOfRange(localPath, 0, size, control));
    request.body = HttpBody::file(localPath, size);
    ObjectStoreHttp::reportTo(request, control, ObjectStoreHttp::Direction::upload);
    ObjectStoreHttp::throwIfNeeded(m_session.send(request), {200, 204});
}

// Starts a multipart upload and takes its UploadId, sends the parts and keeps their ETags by
// index, then completes with the ETags listed in part order. Any failure after the start, a cancel
// included, sends DELETE to abort the upload and rethrows the first error.
void S3Client::uploadInParts(const QString &localPath, const QByteArray &url, qint64 size, const TransferControl &control)
{
    HttpRequest create = signedRequest("POST", url + "?uploads", {{QStringLiteral("content-type"), contentType(localPath)}},
                                       emptyPayloadHash());
    create.body = HttpBody::bytes(QByteArray());
    const HttpResponse created = m_session.send(create);
    ObjectStoreHttp::throwIfNeeded(created, {200});
    const QString uploadId = XMLBits::value(QString::fromUtf8(created.body), QStringLiteral("UploadId")).value_or(QString());
    if (uploadId.isEmpty())
        throw StorageError(QStringLiteral("The service did not start the upload"));
    // The UploadId is query-encoded and shared by every part, the completion and the abort.
    const QByteArray uploadQuery = "uploadId=" + UriEncoding::encodeText(uploadId);

    try {
        const PartedUpload::Plan plan = PartedUpload::plan(size, kMinimumPartSize, kMaxParts);
        std::vector<QByteArray> etags(size_t(plan.partCount));
        PartedUpload::sendParts(plan, size, kMaxParallelRequests, control, [&](int index, const PartedUpload::PartProgress &progress) {
            const qint64 offset = plan.offsetOf(index);
            const qint64 length = plan.lengthOf(index, size);
            // Hashed right before it goes: the part is still in the page cache when it is sent.
            HttpRequest part = signedRequest("PUT", url + "?partNumber=" + QByteArray::number(index + 1) + '&' + uploadQuery,
                                             {}, PartedUpload::sha256HexOfRange(localPath, offset, length, control));
            part.body = HttpBody::fileRange(localPath, offset, length);
            part.progress = progress;
            const HttpResponse response = m_session.send(part);
            ObjectStoreHttp::throwIfNeeded(response, {200});
            // An empty ETag would make the completion list unusable, so the part fails at once.
            etags[size_t(index)] = response.header("ETag");
            if (etags[size_t(index)].isEmpty())
                throw StorageError(QStringLiteral("The service did not confirm part %1").arg(index + 1));
        });

        QByteArray list = "<CompleteMultipartUpload>";
        // Each ETag is HTML-escaped, since it may hold quotes, and entries follow index order,
        // which is the part-number order the completion needs.
        for (size_t i = 0; i < etags.size(); ++i) {
            list += "<Part><PartNumber>" + QByteArray::number(qulonglong(i + 1)) + "</PartNumber><ETag>"
                + QString::fromLatin1(etags[i]).toHtmlEscaped().toLatin1() + "</ETag></Part>";
        }
        list += "</CompleteMultipartUpload>";
        HttpRequest complete = signedRequest("POST", url + '?' + uploadQuery, {}, Digest::sha256Hex(list).toLatin1());
        complete.body = HttpBody::bytes(list);
        // The store joins the parts before it answers, which for a large object takes minutes of
        // silence on stores that send nothing meanwhile.
        complete.stallTimeout = std::chrono::minutes(10);
        HttpResponse completed = m_session.send(complete);
        // S3 may answer 200 and still report an error in the body.
        if (QString::fromUtf8(completed.body).contains(QLatin1String("<Error>")))
            completed.status = 0;
        ObjectStoreHttp::throwIfNeeded(completed, {200});
    } catch (...) {
        try {
            const HttpResponse aborted = m_session.send(signedRequest("DELETE", url + '?' + uploadQuery, {}, AwsV4::unsignedPayload));
            // A 404 means the upload is already gone, which counts as aborted.
            ObjectStoreHttp::throwIfNeeded(aborted, {204, 200, 404});
        } catch (const std::exception &) {
            // The first failure is what the user needs to see.
        }
        throw;
    }
}

// A folder is deleted only after a listing finds nothing in it. The callback ends the listing at
// the first entry not named ".." by returning false. A deleted or already missing object (404)
// counts as success.
void S3Client::remove(const QString &path, bool isDir)
{
    Location location = split(path);
    if (isDir) {
        bool empty = true;
        forEachListingPage(location.bucket, location.key, std::nullopt, [&empty](const QList<RemoteItem> &page) {
            for (const RemoteItem &item : page)
                empty = empty && item.name == QLatin1String("..");
            return empty; // one entry is enough to refuse
        });
        if (!empty)
            throw StorageError(QStringLiteral("Folder is not empty"));
        if (!location.key.endsWith(QLatin1Char('/')))
            location.key += QLatin1Char('/'); // the folder marker; at the top level, the bucket itself
    }
    const HttpResponse response = m_session.send(signedRequest("DELETE", objectUrl(location), {}, AwsV4::unsignedPayload));
    ObjectStoreHttp::throwIfNeeded(response, {204, 200, 404});
}

void S3Client::mkdir(const QString &path)
{
    // A folder exists as an empty object whose key ends in "/", so one is written with an empty,
    // hash-signed body.
    Location location = split(path);
    if (!location.key.endsWith(QLatin1Char('/')))
        location.key += QLatin1Char('/'); // at the top level of root mode: creates the bucket
    HttpRequest request = signedRequest("PUT", objectUrl(location), {}, emptyPayloadHash());
    request.body = HttpBody::bytes(QByteArray());
    ObjectStoreHttp::throwIfNeeded(m_session.send(request), {200, 204});
}

} // namespace tesmor

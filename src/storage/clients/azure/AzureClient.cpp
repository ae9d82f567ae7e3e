/*
 * Talks to Azure Blob storage over HTTPS with Shared Key signing. Every request goes through
 * signedRequest, which adds the date and version headers and an Authorization header computed by
 * stringToSign over the canonical resource. Paths are split into container and blob by
 * ObjectStorePaths; when the site names no container, the top level lists containers. Listings
 * page through NextMarker in forEachPage, and large uploads go as parallel blocks committed by a
 * block list. Folders exist only through a .keep placeholder blob, rename is copy then delete, and
 * read-only links are signed SAS URLs.
 */
#include "storage/clients/azure/AzureClient.h"

#include "crypto/Digest.h"
#include "storage/FolderTree.h"
#include "storage/StorageError.h"
#include "storage/clients/s3/ObjectStorePaths.h"
#include "storage/clients/s3/PartedUpload.h"
#include "storage/clients/s3/UriEncoding.h"
#include "storage/clients/s3/XMLBits.h"

#include <QLocale>
#include <QSet>

#include <algorithm>
#include <map>

namespace tesmor {

namespace {

// This is also the constructor's thread-pool limit, and uploadInBlocks passes the same number to
// sendParts.
constexpr int kMaxParallelRequests = 4;
// A blob holds at most 50,000 blocks.
constexpr qint64 kMinimumBlockSize = 8 * 1024 * 1024;
// Both limits go to PartedUpload::plan, which decides the block count and sizes.
constexpr int kMaxBlocks = 50'000;
// This placeholder blob is what mkdir writes, what listings hide and what remove deletes for a
// folder.
const QString kPlaceholder = QStringLiteral(".keep");
// The SAS version of the links; it fixes the fields of the string they sign.
constexpr char kSasVersion[] = "2020-12-06";

QString itemPath(const std::optional<QString> &rootContainer, const QString &name)
{
    // A root container is given only when listing without a fixed container, and then it is put in
    // front of each name: container "photos" and name "a/b.jpg" give "photos/a/b.jpg".
    return rootContainer ? normalizeRemotePath(*rootContainer + QLatin1Char('/') + name) : name;
}

// "Sun, 13 Dec 2026 14:32:18 GMT", as the service writes dates.
std::optional<QDateTime> parseLastModified(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    // The C locale is used so English day and month names match whatever the user's locale is; the
    // time is then marked UTC because the text is in GMT.
    QDateTime time = QLocale::c().toDateTime(text->trimmed(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!time.isValid())
        return std::nullopt;
    time.setTimeSpec(Qt::UTC);
    return time;
}

StorageError badUrl()
{
    return StorageError(QStringLiteral("Bad URL"));
}

// One page of a blob listing: folders (prefixes) and blobs, without the folder placeholders.
QList<RemoteItem> parseBlobPage(const QString &xml, const std::optional<QString> &rootContainer)
{
    QList<RemoteItem> items;
    // Prefixes become folders with size 0 and no date; blobs ending in the placeholder name are
    // skipped, so mkdir's placeholders never show as files.
    for (const QString &block : XMLBits::blocks(xml, QStringLiteral("BlobPrefix"))) {
        if (const auto name = XMLBits::value(block, QStringLiteral("Name")))
            items.append(RemoteItem{ObjectStorePaths::lastSegment(*name), itemPath(rootContainer, *name), true, 0,
                                    std::nullopt});
    }
    for (const QString &block : XMLBits::blocks(xml, QStringLiteral("Blob"))) {
        const auto name = XMLBits::value(block, QStringLiteral("Name"));
        if (!name || name->endsWith(QLatin1Char('/') + kPlaceholder))
            continue;
        bool ok = false;
        // A missing or non-numeric Content-Length gives size 0 rather than failing the page.
        const qint64 size = XMLBits::value(block, QStringLiteral("Content-Length")).value_or(QString()).toLongLong(&ok);
        items.append(RemoteItem{ObjectStorePaths::lastSegment(*name), itemPath(rootContainer, *name), false,
                                ok ? size : 0, parseLastModified(XMLBits::value(block, QStringLiteral("Last-Modified")))});
    }
    return items;
}

// What a read-only SAS of one blob signs, in the order of kSasVersion.
QByteArray sasStringToSign(const QString &account, const QString &container, const QString &blob, const QString &expiry)
{
    // Permissions, start, expiry, resource, policy id, IP range, protocol, version, resource type,
    // snapshot time, encryption scope, then the five response-header overrides.
    const QStringList fields{QStringLiteral("r"), {}, expiry, QStringLiteral("/blob/%1/%2/%3").arg(account, container, blob),
                             {}, {}, QStringLiteral("https"), QLatin1String(kSasVersion), QStringLiteral("b"),
                             {}, {}, {}, {}, {}, {}, {}};
    // Sixteen fields joined by newlines, the empty ones kept as empty lines. readOnlyLink's query
    // must carry the same values: sp=r, se, spr=https, sv and sr=b.
    return fields.join(QLatin1Char('\n')).toUtf8();
}

} // namespace

AzureClient::AzureClient(StorageSite site, QString serviceVersion, ObjectStoreOptions options)
    : m_site(std::move(site)), m_version(std::move(serviceVersion)), m_session(options.http),
      m_clock(std::move(options.clock)), m_pageSize(options.pageSize), m_partThreshold(options.partThreshold)
{
    m_pool.setMaxThreadCount(kMaxParallelRequests);
}

QString AzureClient::account() const
{
    return m_site.username.trimmed();
}

QString AzureClient::containerSetting() const
{
    return m_site.bucket.trimmed();
}

// The host is the account name in front of the site's host, or of the public blob domain when that
// is empty; objectStoreAuthority then adds any port other than 0 or 443. Account "acme", an empty
// host and port 0 give acme.blob.core.windows.net.
QString AzureClient::serviceHost() const
{
    const QString domain = m_site.host.trimmed();
    return objectStoreAuthority(account() + QLatin1Char('.') + (domain.isEmpty() ? Endpoints::azureBlobDomain : domain),
                                m_site.port);
}

QByteArray AzureClient::accountKey() const
{
    // The secret is meant to be Base64, and the decoded bytes are the HMAC key.
    const QByteArray text = m_site.secret.trimmed().toUtf8();
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : text; // not Base64: the service will refuse it with its own message
}

QString AzureClient::rfc1123(const QDateTime &time)
{
    // The time is converted to UTC first so the literal GMT is true, and the C locale keeps
    // English names.
    return QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
}

// Builds the canonicalized resource: "/account/path", then one line per query name, decoded and
// lower-cased, in sorted order through the std::map, with its decoded values sorted and
// comma-joined. Account "acme" and ".../c?restype=container&comp=list" give
// "/acme/c\ncomp:list\nrestype:container".
QByteArray AzureClient::canonicalResource(const QString &account, const QByteArray &url)
{
    const qsizetype authority = url.indexOf("://");
    const qsizetype pathStart = url.indexOf('/', authority < 0 ? 0 : authority + 3);
    const QByteArray pathAndQuery = pathStart < 0 ? QByteArray() : url.mid(pathStart);
    const qsizetype question = pathAndQuery.indexOf('?');
    const QByteArray path = question < 0 ? pathAndQuery : pathAndQuery.left(question);
    // A URL with no path signs "/account/".
    QByteArray resource = '/' + account.toUtf8() + (path.isEmpty() ? QByteArray("/") : path);
    if (question < 0)
        return resource;

    std::map<QByteArray, QByteArrayList> groups;
    for (const QByteArray &item : pathAndQuery.mid(question + 1).split('&')) {
        if (item.isEmpty())
            continue;
        const qsizetype equals = item.indexOf('=');
        const QByteArray name = equals < 0 ? item : item.left(equals);
        const QByteArray value = equals < 0 ? QByteArray() : item.mid(equals + 1);
        // Text that does not decode is used as it stands, and a repeated name collects all its
        // values into one list.
        groups[UriEncoding::decode(name).value_or(name).toLower()].append(UriEncoding::decode(value).value_or(value));
    }
    for (auto &[name, values] : groups) {
        std::sort(values.begin(), values.end());
        resource += '\n' + name + ':' + values.join(',');
    }
    return resource;
}

QByteArray AzureClient::stringToSign(const QByteArray &method, const QByteArray &url, const QString &account,
                                     const QMap<QByteArray, QByteArray> &canonicalHeaders,
                                     std::optional<qint64> contentLength, const QByteArray &contentType)
{
    QByteArrayList headerLines;
    for (auto it = canonicalHeaders.cbegin(); it != canonicalHeaders.cend(); ++it)
        headerLines.append(it.key() + ':' + it.value());
    // An absent or zero length signs an empty line, not "0".
    const QByteArray length = contentLength && *contentLength > 0 ? QByteArray::number(*contentLength) : QByteArray();
    // Verb, Content-Encoding, Content-Language, Content-Length, Content-MD5, Content-Type, Date,
    // If-Modified-Since, If-Match, If-None-Match, If-Unmodified-Since, Range.
    const QByteArrayList standard{method, {}, {}, length, {}, contentType, {}, {}, {}, {}, {}, {}};
    // Canonical headers come from a QMap, so they are in sorted key order; every caller here uses
    // lower-case x-ms- names.
    return standard.join('\n') + '\n' + headerLines.join('\n') + '\n' + canonicalResource(account, url);
}

HttpRequest AzureClient::signedRequest(const QByteArray &method, const QByteArray &url,
                                       const std::optional<Upload> &upload, const QMap<QByteArray, QByteArray> &extra) const
{
    // Each header that is signed is also sent from this same map, so the signed and sent headers
    // cannot differ; the date is taken from m_clock on each call.
    QMap<QByteArray, QByteArray> canonicalHeaders = extra;
    canonicalHeaders.insert("x-ms-date", rfc1123(m_clock()).toUtf8());
    canonicalHeaders.insert("x-ms-version", m_version.toUtf8());
    const QByteArray contentType = upload ? QByteArray("application/octet-stream") : QByteArray();
    // Only whole-blob uploads name a blob type; block and block-list PUTs pass wholeBlob false.
    if (upload && upload->wholeBlob)
        canonicalHeaders.insert("x-ms-blob-type", "BlockBlob");
    const QByteArray toSign = stringToSign(method, url, account(), canonicalHeaders,
                                           upload ? std::optional<qint64>(upload->length) : std::nullopt, contentType);

    HttpRequest request;
    request.method = method;
    request.url = url;
    request.headers.append(
        {"Authorization", "SharedKey " + account().toUtf8() + ':' + Digest::hmacSha256(accountKey(), toSign).toBase64()});
    for (auto it = canonicalHeaders.cbegin(); it != canonicalHeaders.cend(); ++it)
        request.headers.append({it.key(), it.value()});
    // Content-Type goes out only with a body, matching the contentType that was signed.
    if (upload) {
        request.headers.append({"Content-Type", contentType});
        request.body = upload->body;
    }
    return request;
}

QByteArray AzureClient::readOnlyLink(const QString &path, std::chrono::seconds expiry) const
{
    const ObjectStorePaths::Location location = ObjectStorePaths::split(path, containerSetting());
    if (location.key.isEmpty())
        throw StorageError(QStringLiteral("Only a file has a link, not a container"));
    const QByteArray url = blobUrl(location.container, location.key);
    // No start time: a clock behind the service's would make a fresh link fail at first.
    const QString expiresAt = m_clock().toUTC().addSecs(expiry.count()).toString(Qt::ISODate);
    const QByteArray signature =
        Digest::hmacSha256(accountKey(), sasStringToSign(account(), location.container, location.key, expiresAt)).toBase64();
    // The Base64 signature can hold +, / and =, so it is percent-encoded.
    return url + "?sv=" + kSasVersion + "&spr=https&se=" + UriEncoding::encodeText(expiresAt) + "&sr=b&sp=r&sig=" +
           UriEncoding::encode(signature);
}

QByteArray AzureClient::blobUrl(const QString &container, const QString &blob) const
{
    const QString host = serviceHost();
    // The account, container and host are checked before anything is built, and any failure throws
    // "Bad URL". The blob is encoded as a path so its slashes stay separators, while the container
    // is encoded as text.
    if (account().isEmpty() || container.isEmpty() || !UriEncoding::isHostWithOptionalPort(host))
        throw badUrl();
    return "https://" + host.toUtf8() + '/' + UriEncoding::encodeText(container) + '/' + UriEncoding::encodePath(blob);
}

void AzureClient::forEachPage(QByteArray url, const std::function<bool(const QString &)> &takePage)
{
    // maxresults is appended with & because every caller's URL already has a query; 0 or less
    // leaves the page size to the service.
    if (m_pageSize > 0)
        url += "&maxresults=" + QByteArray::number(m_pageSize);
    QString marker;
    QSet<QString> seenMarkers;
    while (true) {
        // The first page goes without a marker.
        const QByteArray pageUrl = marker.isEmpty() ? url : url + "&marker=" + UriEncoding::encodeText(marker);
        const HttpResponse response = m_session.send(signedRequest("GET", pageUrl, std::nullopt));
        ObjectStoreHttp::throwIfNeeded(response, {200});
        const QString xml = QString::fromUtf8(response.body);
        // Returning false from takePage stops the paging; both callers here always return true.
        if (!takePage(xml))
            return;
        const QString next = XMLBits::value(xml, QStringLiteral("NextMarker")).value_or(QString());
        if (next.isEmpty())
            return;
        // A service that hands back a marker it gave before would keep us asking for ever.
        if (seenMarkers.contains(next))
            throw StorageError(QStringLiteral("The server repeated a page"));
        seenMarkers.insert(next);
        marker = next;
    }
}

QList<RemoteItem> AzureClient::listContainers()
{
    const QString host = serviceHost();
    if (account().isEmpty() || !UriEncoding::isHostWithOptionalPort(host))
        throw badUrl();
    QList<RemoteItem> containers;
    // "?comp=list" on the account root lists containers, each becoming a folder whose name is also
    // its path.
    forEachPage("https://" + host.toUtf8() + "/?comp=list", [&containers](const QString &xml) {
        for (const QString &block : XMLBits::blocks(xml, QStringLiteral("Container"))) {
            if (const auto name = XMLBits::value(block, QStringLiteral("Name")))
                containers.append(RemoteItem{*name, *name, true, 0, std::nullopt});
        }
        return true;
    });
    return containers; // in reply order
}

QList<RemoteItem> AzureClient::listBlobs(const QString &container, const QString &prefix,
                                         const std::optional<QString> &root)
{
    const QString host = serviceHost();
    if (account().isEmpty() || container.isEmpty() || !UriEncoding::isHostWithOptionalPort(host))
        throw badUrl();
    // delimiter=%2F makes the service group deeper names into BlobPrefix entries, so only one
    // level is listed.
    const QByteArray url = "https://" + host.toUtf8() + '/' + UriEncoding::encodeText(container) +
                           "?restype=container&comp=list&delimiter=%2F&prefix=" +
                           UriEncoding::encodeText(ObjectStorePaths::listingPrefix(prefix));
    QList<RemoteItem> items;
    forEachPage(url, [&items, &root](const QString &xml) {
        items.append(parseBlobPage(xml, root));
        return true;
    });
    sortForListing(items);
    return items;
}

void AzureClient::connect()
{
    // Connecting is a single listing of the top level, so a wrong account, key or host fails here.
    list(QString());
}

QList<RemoteItem> AzureClient::list(const QString &path)
{
    QList<RemoteItem> items;
    const QString container = containerSetting();
    const ObjectStorePaths::Location location = ObjectStorePaths::split(path, QString());
    // With a fixed container the path is a prefix inside it and items carry plain blob paths.
    // Otherwise an empty top level lists containers, and a deeper path names its container first,
    // which is then put in front of each item's path.
    if (!container.isEmpty())
        items = listBlobs(container, normalizeRemotePath(path), std::nullopt);
    else if (location.container.isEmpty())
        items = listContainers();
    else
        items = listBlobs(location.container, location.key, location.container);
    leaveOutUnaddressable(items);
    return items;
}

void AzureClient::download(const QString &remotePath, const QString &localPath, const TransferControl &control)
{
    const ObjectStorePaths::Location location = ObjectStorePaths::split(remotePath, containerSetting());
    ObjectStoreHttp::downloadToFile(m_session, signedRequest("GET", blobUrl(location.container, location.key), std::nullopt),
                                    localPath, downloadFolders(), {200}, control);
}

void AzureClient::resumeDownload(const QString &remotePath, const QString &localPath, const TransferControl &control)
{
    const ObjectStorePaths::Location location = ObjectStorePaths::split(remotePath, containerSetting());
    const QByteArray url = blobUrl(location.container, location.key);
    // A HEAD request first gets the size and MD5 that continueToFile checks the resumed file
    // against; a 404 has its own message.
    const HttpResponse head = m_session.send(signedRequest("HEAD", url, std::nullopt));
    if (head.status == 404)
        throw StorageError(QStringLiteral("The specified blob does not exist."));
    ObjectStoreHttp::throwIfNeeded(head, {200});
    ObjectStoreHttp::ObjectFacts facts;
    bool ok = false;
    facts.size = head.header("Content-Length").toLongLong(&ok);
    // -1 marks the size as unknown.
    if (!ok)
        facts.size = -1;
    // Content-MD5 is there when the uploader gave one (or the service computed it for a whole blob).
    const QByteArray md5 = QByteArray::fromBase64(head.header("Content-MD5"));
    // Only a 16-byte digest is taken as MD5; anything else leaves it unset.
    if (md5.size() == 16)
        facts.md5 = md5;
    ObjectStoreHttp::continueToFile(m_session, [&](qint64 from) {
        // From byte 0 the request is a plain GET; later an x-ms-range header asks for the rest, so
        // from 1048576 it sends "bytes=1048576-".
        if (from == 0)
            return signedRequest("GET", url, std::nullopt);
        return signedRequest("GET", url, std::nullopt, {{"x-ms-range", "bytes=" + QByteArray::number(from) + '-'}});
    }, facts, localPath, downloadFolders(), control);
}

void AzureClient::copyBlob(const ObjectStorePaths::Location &source, const ObjectStorePaths::Location &target)
{
    const HttpResponse response = m_session.send(signedRequest("PUT", blobUrl(target.container, target.key), std::nullopt,
                                                               {{"x-ms-copy-source", blobUrl(source.container, source.key)}}));
    // Any of 202, 201 or 200 is accepted; the copy status header then decides whether the copy is
    // finished.
    ObjectStoreHttp::throwIfNeeded(response, {202, 201, 200});
    // Within one account the service copies at once; a copy still running would be cut short by
    // deleting its source, so it keeps the source and says so.
    const QByteArray status = response.header("x-ms-copy-status");
    if (!status.isEmpty() && status != "success")
        throw StorageError(QStringLiteral("The service is still copying %1; try again once it is done").arg(source.key));
}

void AzureClient::rename(const QString &from, const QString &to)
{
    const ObjectStorePaths::Location source = ObjectStorePaths::split(from, containerSetting());
    const ObjectStorePaths::Location target = ObjectStorePaths::split(to, containerSetting());
    if (source.key.isEmpty() || target.key.isEmpty())
        throw StorageError(QStringLiteral("A container cannot be renamed"));
    // A HEAD on the source tells a blob from a virtual folder. A blob is copied, then deleted. On
    // a 404 the path is handed to moveRemoteFolderByCopy, which copies each file with copyBlob.
    const HttpResponse head = m_session.send(signedRequest("HEAD", blobUrl(source.container, source.key), std::nullopt));
    if (head.status != 404) {
        ObjectStoreHttp::throwIfNeeded(head, {200});
        copyBlob(source, target);
        // The source is deleted only after copyBlob returned, and copyBlob returns only for a
        // finished copy.
        remove(from, false);
        return;
    }
    moveRemoteFolderByCopy(*this, from, to, [this](const QString &file, const QString &copy) {
        copyBlob(ObjectStorePaths::split(file, containerSetting()), ObjectStorePaths::split(copy, containerSetting()));
    });
}

void AzureClient::putBlob(const QString &container, const QString &blob, Upload upload, const TransferControl &control)
{
    HttpRequest request = signedRequest("PUT", blobUrl(container, blob), upload);
    ObjectStoreHttp::reportTo(request, control, ObjectStoreHttp::Direction::upload);
    ObjectStoreHttp::throwIfNeeded(m_session.send(request), {201, 200});
}

void AzureClient::upload(const QString &localPath, const QString &remotePath, const TransferControl &control)
{
    const ObjectStorePaths::Location location = ObjectStorePaths::split(remotePath, containerSetting());
    const QByteArray url = blobUrl(location.container, location.key); // a bad name fails before the file is touched
    const qint64 length = ObjectStoreHttp::readableFileSize(localPath);
    // Files larger than m_partThreshold go as blocks; at or below it, the whole file goes in one
    // PUT.
    if (length > m_partThreshold) {
        uploadInBlocks(localPath, url, length, control);
        return;
    }
    putBlob(location.container, location.key, {HttpBody::file(localPath, length), length}, control);
}

void AzureClient::uploadInBlocks(const QString &localPath, const QByteArray &url, qint64 size, const TransferControl &control)
{
    const PartedUpload::Plan plan = PartedUpload::plan(size, kMinimumBlockSize, kMaxBlocks);
    // Every block id of a blob must have the same length: the zero-padded part number.
    const auto blockId = [](int index) { return QByteArray::number(index).rightJustified(6, '0').toBase64(); };
    PartedUpload::sendParts(plan, size, kMaxParallelRequests, control, [&](int index, const PartedUpload::PartProgress &progress) {
        const qint64 length = plan.lengthOf(index, size);
        // The Base64 id can hold +, / and =, so it is percent-encoded as query text.
        const QByteArray blockUrl = url + "?comp=block&blockid=" + UriEncoding::encodeText(QString::fromLatin1(blockId(index)));
        HttpRequest block =
            signedRequest("PUT", blockUrl, Upload{HttpBody::fileRange(localPath, plan.offsetOf(index), length), length, false});
        block.progress = progress;
        ObjectStoreHttp::throwIfNeeded(m_session.send(block), {201});
    });
    // The blocks are only staged until this list commits them in index order; each <Latest> names
    // the most recently uploaded block with that id.
    QByteArray list = R"(<?xml version="1.0" encoding="utf-8"?><BlockList>)";
    for (int index = 0; index < plan.partCount; ++index)
        list += "<Latest>" + blockId(index) + "</Latest>";
    list += "</BlockList>";
    const HttpResponse response =
        m_session.send(signedRequest("PUT", url + "?comp=blocklist", Upload{HttpBody::bytes(list), list.size(), false}));
    ObjectStoreHttp::throwIfNeeded(response, {201});
}

void AzureClient::remove(const QString &path, bool isDir)
{
    const ObjectStorePaths::Location location = ObjectStorePaths::split(path, containerSetting());
    QString blob = location.key;
    // A folder is removed only when its listing has nothing in it, and then only its placeholder
    // blob is deleted.
    if (isDir) {
        const QList<RemoteItem> entries = listBlobs(location.container, location.key, std::nullopt);
        if (std::any_of(entries.cbegin(), entries.cend(), [](const RemoteItem &item) { return item.name != QLatin1String(".."); }))
            throw StorageError(QStringLiteral("Folder is not empty"));
        if (blob.isEmpty())
            return; // a container: only the emptiness check, nothing is deleted
        // The placeholder mkdir left; without it the empty folder would stay listed.
        blob = (blob.endsWith(QLatin1Char('/')) ? blob : blob + QLatin1Char('/')) + kPlaceholder;
    }
    const HttpResponse response = m_session.send(signedRequest("DELETE", blobUrl(location.container, blob), std::nullopt));
    // A 404 counts as success, so removing something already gone does not fail.
    ObjectStoreHttp::throwIfNeeded(response, {202, 200, 404});
}

void AzureClient::mkdir(const QString &path)
{
    const ObjectStorePaths::Location location = ObjectStorePaths::split(path, containerSetting());
    if (location.key.isEmpty())
        throw StorageError(QStringLiteral("Azure folders are virtual — upload a file into the name you want"));
    // A path that already ends in "/" gets the placeholder name directly; otherwise a slash is
    // added first, so "a" and "a/" both give "a/.keep".
    const QString placeholder =
        (location.key.endsWith(QLatin1Char('/')) ? location.key : location.key + QLatin1Char('/')) + kPlaceholder;
    // The placeholder is an empty blob sent with a default TransferControl, so nothing reports
    // progress or can cancel it.
    putBlob(location.container, placeholder, {HttpBody::bytes(QByteArray()), 0}, TransferControl());
}

} // namespace tesmor

/*
 * Signs S3 requests with AWS Signature Version 4. Both the header form (headers) and the query
 * form (presignedUrl) build a canonical request with canonicalRequestWith from the URL's parts,
 * the sorted signed headers and the payload hash. signatureOf then derives the signing key from
 * the secret, date, region and service and signs the string that stringToSign builds. Each call
 * turns the signing time into one amzDate string and uses it both in what is sent and in the
 * signature. splitUrl is the one URL reader shared by hostHeader, the canonical request and the
 * presigned query.
 */
#include "storage/clients/s3/AwsV4.h"

#include "crypto/Digest.h"
#include "storage/clients/s3/UriEncoding.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace tesmor::AwsV4 {

namespace {

// These are views into the caller's URL bytes and are valid only while that buffer lives.
struct UrlParts {
    QByteArrayView scheme;
    QByteArrayView authority;
    QByteArrayView path;
    QByteArrayView query;
};

UrlParts splitUrl(QByteArrayView url)
{
    UrlParts parts;
    // The fragment is cut first, so a "?" or "/" inside it is never read as part of the path or
    // query.
    if (const qsizetype fragment = url.indexOf('#'); fragment >= 0)
        url = url.first(fragment);
    qsizetype rest = 0;
    if (const qsizetype schemeEnd = url.indexOf("://"); schemeEnd >= 0) {
        parts.scheme = url.first(schemeEnd);
        rest = schemeEnd + 3;
    }
    qsizetype authorityEnd = rest;
    // The authority ends at the first "/" or "?", so a URL with no path gives an empty path and
    // still splits off its query.
    while (authorityEnd < url.size() && url[authorityEnd] != '/' && url[authorityEnd] != '?')
        ++authorityEnd;
    parts.authority = url.sliced(rest, authorityEnd - rest);
    const QByteArrayView pathAndQuery = url.sliced(authorityEnd);
    if (const qsizetype question = pathAndQuery.indexOf('?'); question >= 0) {
        parts.path = pathAndQuery.first(question);
        parts.query = pathAndQuery.sliced(question + 1);
    } else {
        parts.path = pathAndQuery;
    }
    return parts;
}

QByteArray hmac(const QByteArray &key, const QString &message)
{
    // The message is hashed as UTF-8 and the key is used as raw bytes, which lets each derived key
    // feed the next step.
    return Digest::hmacSha256(key, message.toUtf8());
}

QString credentialScope(const QString &amzDate, const Credentials &credentials)
{
    // amzDate's first eight characters are its yyyyMMdd date, so this gives
    // date/region/service/aws4_request.
    return amzDate.left(8) + QLatin1Char('/') + credentials.region + QLatin1Char('/') + credentials.service +
           QStringLiteral("/aws4_request");
}

} // namespace

QString hostHeader(QByteArrayView url)
{
    const UrlParts parts = splitUrl(url);
    QByteArrayView authority = parts.authority;
    // Anything up to the last "@" is user information, which the Host header never carries.
    if (const qsizetype at = authority.lastIndexOf('@'); at >= 0)
        authority = authority.sliced(at + 1);
    // The port follows the last ":" outside an IPv6 literal's brackets.
    const qsizetype bracket = authority.lastIndexOf(']');
    const qsizetype colon = authority.lastIndexOf(':');
    // With no "]" the bracket index is -1, so any colon counts. In "[::1]" every colon lies before
    // the bracket, so none is read as a port. Example: under "https", "host:443" gives "host",
    // "host:8443" keeps its port, and "host:" loses the empty port.
    if (colon > bracket) {
        const QByteArrayView port = authority.sliced(colon + 1);
        const bool isDefault = (parts.scheme == "https" && port == "443") || (parts.scheme == "http" && port == "80");
        if (isDefault || port.isEmpty())
            authority = authority.first(colon);
    }
    return QString::fromUtf8(authority);
}

QString amzDate(const QDateTime &time)
{
    const QDateTime utc = time.toUTC();
    const QDate date = utc.date();
    const QTime clock = utc.time();
    return QString::asprintf("%04d%02d%02dT%02d%02d%02dZ", date.year(), date.month(), date.day(), clock.hour(),
                             clock.minute(), clock.second());
}

QByteArray canonicalURI(QByteArrayView encodedPath)
{
    // A path that does not decode is encoded as it stands. Decoding first makes different
    // spellings of the same path encode to one form.
    const QByteArray decoded = UriEncoding::decode(encodedPath).value_or(encodedPath.toByteArray());
    QByteArrayList pieces;
    // Splitting on "/" keeps the separators out of the encoding, and empty pieces preserve
    // repeated or trailing slashes.
    for (const QByteArray &piece : decoded.split('/'))
        pieces.append(UriEncoding::encode(piece));
    QByteArray uri = pieces.join('/');
    // An empty path becomes "/".
    if (!uri.startsWith('/'))
        uri.prepend('/');
    return uri;
}

QByteArray canonicalQuery(QByteArrayView query)
{
    std::vector<std::pair<QByteArray, QByteArray>> pairs;
    for (const QByteArray &piece : query.toByteArray().split('&')) {
        // Empty pieces from "&&" or a trailing "&" are skipped.
        if (piece.isEmpty())
            continue;
        const qsizetype equals = piece.indexOf('=');
        QByteArrayList parts = equals < 0 ? QByteArrayList{piece} : QByteArrayList{piece.left(equals), piece.mid(equals + 1)};
        // A name with no "=", or with an empty value, leaves one part and is written below as
        // "name=". A piece of just "=" has no parts and is dropped.
        parts.removeAll(QByteArray());
        if (parts.isEmpty())
            continue;
        const QByteArray name = parts[0];
        const QByteArray value = parts.size() > 1 ? parts[1] : QByteArray();
        // Names and values are decoded for sorting and encoded again when written, so the result
        // does not depend on how the caller encoded them.
        pairs.emplace_back(UriEncoding::decode(name).value_or(name), UriEncoding::decode(value).value_or(value));
    }
    // UTF-8 byte order is code-point order; stable, by name only.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    // Example: "b=2&a=1&a=0" is written "a=1&a=0&b=2".
    QByteArrayList written;
    for (const auto &[name, value] : pairs)
        written.append(UriEncoding::encode(name) + '=' + UriEncoding::encode(value));
    return written.join('&');
}

namespace {

// The canonical request over `headers` (lower-case names), which are all signed.
QByteArray canonicalRequestWith(const QByteArray &method, QByteArrayView url,
                                const std::map<QByteArray, QByteArray> &headers, const QByteArray &payloadHash,
                                QByteArray *signedHeaders)
{
    const UrlParts parts = splitUrl(url);
    QByteArray headerBlock;
    QByteArrayList names;
    // std::map iterates in byte order of the names, which gives the sorted header order the
    // canonical request needs.
    for (const auto &[name, value] : headers) {
        // Values are trimmed at both ends through UTF-8 text; spaces inside them are kept.
        headerBlock += name + ':' + QString::fromUtf8(value).trimmed().toUtf8() + '\n';
        names.append(name);
    }
    *signedHeaders = names.join(';');
    // Each header line already ends in LF, so this extra LF leaves an empty line before the
    // signed-header list.
    return method + '\n' + canonicalURI(parts.path) + '\n' + canonicalQuery(parts.query) + '\n' + headerBlock + '\n' +
           *signedHeaders + '\n' + payloadHash;
}

// Hex signature of the canonical request. The signing key is derived anew every time; nothing is cached.
QByteArray signatureOf(const QByteArray &canonicalRequest, const QString &amzDate, const Credentials &credentials)
{
    // Four chained HMACs, each keyed with the previous result: the secret with the date, then the
    // region, then the service, then the fixed "aws4_request".
    const QByteArray dateKey = hmac("AWS4" + credentials.secretKey.toUtf8(), amzDate.left(8));
    const QByteArray regionKey = hmac(dateKey, credentials.region);
    const QByteArray serviceKey = hmac(regionKey, credentials.service);
    const QByteArray signingKey = hmac(serviceKey, QStringLiteral("aws4_request"));
    return Digest::hmacSha256(signingKey, stringToSign(canonicalRequest, amzDate, credentials)).toHex();
}

} // namespace

QByteArray canonicalRequest(const Request &request, const QString &amzDate, QByteArray *signedHeaders)
{
    // These three are always signed. An extra header whose lower-cased name matches one of them
    // replaces its value.
    std::map<QByteArray, QByteArray> canonical{
        {"host", hostHeader(request.url).toUtf8()},
        {"x-amz-date", amzDate.toUtf8()},
        {"x-amz-content-sha256", request.payloadHash},
    };
    for (auto it = request.extra.cbegin(); it != request.extra.cend(); ++it)
        canonical[it.key().toLower().toUtf8()] = it.value().toUtf8();
    return canonicalRequestWith(request.method, request.url, canonical, request.payloadHash, signedHeaders);
}

QByteArray stringToSign(const QByteArray &canonicalRequest, const QString &amzDate, const Credentials &credentials)
{
    return "AWS4-HMAC-SHA256\n" + amzDate.toUtf8() + '\n' + credentialScope(amzDate, credentials).toUtf8() + '\n' +
           Digest::sha256Hex(canonicalRequest).toUtf8();
}

HeaderMap headers(const Request &request, const Credentials &credentials, const QDateTime &signingTime)
{
    // One date string serves both the sent x-amz-date header and the signature, so the two cannot
    // disagree.
    const QString date = amzDate(signingTime);
    QByteArray signedHeaders;
    const QByteArray canonical = canonicalRequest(request, date, &signedHeaders);
    const QByteArray signature = signatureOf(canonical, date, credentials);

    // Extra headers keep the caller's spelling here, while their lower-cased names went into the
    // signature.
    HeaderMap result = request.extra;
    result.insert(QStringLiteral("x-amz-date"), date);
    result.insert(QStringLiteral("x-amz-content-sha256"), QString::fromUtf8(request.payloadHash));
    result.insert(QStringLiteral("Authorization"),
                  QStringLiteral("AWS4-HMAC-SHA256 Credential=%1/%2, SignedHeaders=%3, Signature=%4")
                      .arg(credentials.accessKey, credentialScope(date, credentials), QString::fromUtf8(signedHeaders),
                           QString::fromLatin1(signature)));
    // The Host entry is the same hostHeader value that was signed.
    result.insert(QStringLiteral("Host"), hostHeader(request.url));
    return result;
}

QByteArray presignedUrl(const QByteArray &method, const QByteArray &url, const Credentials &credentials,
                        const QDateTime &signingTime, qint64 expiresSeconds)
{
    const QString date = amzDate(signingTime);
    // The access key and scope are encoded below as one query value.
    const QByteArray credential = (credentials.accessKey + QLatin1Char('/') + credentialScope(date, credentials)).toUtf8();
    const QByteArray authorizing = "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=" + UriEncoding::encode(credential) +
                                   "&X-Amz-Date=" + date.toUtf8() + "&X-Amz-Expires=" + QByteArray::number(expiresSeconds) +
                                   "&X-Amz-SignedHeaders=host";
    // The parameters join the URL's own query with "&", or start a query with "?". The signature
    // is appended after signing, so it is never part of what it signs.
    const QByteArray unsignedUrl = url + (splitUrl(url).query.isEmpty() ? '?' : '&') + authorizing;
    // Only the host is signed: the link's follower sends no headers of ours.
    QByteArray signedHeaders;
    // The canonical request runs over the finished query, so canonicalQuery sorts the X-Amz
    // parameters in among the URL's own.
    const QByteArray canonical = canonicalRequestWith(method, unsignedUrl, {{"host", hostHeader(unsignedUrl).toUtf8()}},
                                                      unsignedPayload, &signedHeaders);
    return unsignedUrl + "&X-Amz-Signature=" + signatureOf(canonical, date, credentials);
}

} // namespace tesmor::AwsV4

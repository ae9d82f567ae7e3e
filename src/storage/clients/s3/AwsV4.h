#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>

// AWS Signature Version 4 ("AWS4-HMAC-SHA256") for S3-compatible stores: the header form for
// the client's own requests, the query form for links that anyone may follow until they expire.
// Stateless; the caller passes the signing time, read once per request.
//
// Two deliberate differences from the published scheme: query pairs with equal names keep their
// order (the scheme orders them by value), and runs of spaces inside header values are kept (the
// scheme folds them).
namespace tesmor::AwsV4 {

using HeaderMap = QMap<QString, QString>; // names compared exactly

inline constexpr char unsignedPayload[] = "UNSIGNED-PAYLOAD";

struct Request {
    QByteArray method; // "GET", "PUT", "DELETE"
    QByteArray url;    // exactly as sent: percent-encoded path, query as sent
    HeaderMap extra;   // further headers to send and sign (e.g. content-type)
    QByteArray payloadHash; // unsignedPayload, or hex SHA-256 of the body
};

struct Credentials {
    QString region;
    QString service; // "s3"
    QString accessKey;
    QString secretKey;
};

// The headers to put on the request: every entry of `extra` as the caller spelled it,
// "x-amz-date", "x-amz-content-sha256", "Authorization", and "Host" (which the transport writes
// itself: callers skip it).
HeaderMap headers(const Request &request, const Credentials &credentials, const QDateTime &signingTime);

// The longest validity S3 accepts for a presigned link: seven days.
inline constexpr qint64 maxPresignedSeconds = 7 * 24 * 60 * 60;

// `url` with the query form of the signature appended (X-Amz-Algorithm, -Credential, -Date,
// -Expires, -SignedHeaders=host, then -Signature), valid for `expiresSeconds` from `signingTime`.
// The payload is not signed (UNSIGNED-PAYLOAD): whoever follows the link sends none.
QByteArray presignedUrl(const QByteArray &method, const QByteArray &url, const Credentials &credentials,
                        const QDateTime &signingTime, qint64 expiresSeconds);

// The steps, exposed for tests.
QString amzDate(const QDateTime &time);        // yyyyMMdd'T'HHmmss'Z' in UTC
QByteArray canonicalURI(QByteArrayView encodedPath);
QByteArray canonicalQuery(QByteArrayView query); // without the "?"
QByteArray canonicalRequest(const Request &request, const QString &amzDate, QByteArray *signedHeaders);
QByteArray stringToSign(const QByteArray &canonicalRequest, const QString &amzDate, const Credentials &credentials);

// The URL's host as the transport sends it in the Host header: the port only when it is not the
// scheme's default, since the service checks the signature against the Host header it received.
QString hostHeader(QByteArrayView url);

} // namespace tesmor::AwsV4

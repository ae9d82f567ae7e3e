#pragma once

// The S3 peer of the tests (tests/peers/s3.sh: s3rver behind the verifying proxy): its settings,
// clients of it, and requests of the tests' own to its bucket.
#include "net/HttpSession.h"
#include "storage/clients/s3/AwsV4.h"
#include "storage/clients/s3/S3Client.h"

#include <QDateTime>
#include <QUrl>

#include <memory>

struct S3TestPeer {
    QString endpoint;
    QString accessKey;
    QString secretKey;
    QString bucket;
    QString caFile;

    static S3TestPeer fromEnvironment(const QString &endpoint, const QString &caFile)
    {
        return {endpoint, qEnvironmentVariable("TESMOR_S3_ACCESS_KEY"), qEnvironmentVariable("TESMOR_S3_SECRET_KEY"),
                qEnvironmentVariable("TESMOR_S3_BUCKET"), caFile};
    }

    std::unique_ptr<tesmor::S3Client> client(const QString &siteBucket, tesmor::ObjectStoreOptions options = {},
                                             const QString &secret = QString()) const
    {
        tesmor::StorageSite site = tesmor::StorageSite::blank(tesmor::StorageKind::s3);
        site.host = endpoint;
        site.username = accessKey;
        site.secret = secret.isNull() ? secretKey : secret;
        site.bucket = siteBucket;
        options.http.caFile = caFile;
        return std::make_unique<tesmor::S3Client>(site, std::move(options));
    }

    // A signed request to the bucket; `extra` headers are sent unsigned.
    tesmor::HttpResponse sendToBucket(const QByteArray &method, const QByteArray &pathAndQuery,
                                      const tesmor::HttpHeaders &extra = {}) const
    {
        const QByteArray url = "https://" + bucket.toUtf8() + '.' + endpoint.toUtf8() + pathAndQuery;
        tesmor::HttpRequest request;
        request.method = method;
        request.url = url;
        const tesmor::AwsV4::HeaderMap headers =
            tesmor::AwsV4::headers({method, url, {}, tesmor::AwsV4::unsignedPayload},
                                   {QStringLiteral("us-east-1"), QStringLiteral("s3"), accessKey, secretKey},
                                   QDateTime::currentDateTimeUtc());
        for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
            if (it.key().toLower() != QLatin1String("host"))
                request.headers.append({it.key().toUtf8(), it.value().toUtf8()});
        }
        request.headers.append(extra);
        return tesmor::HttpSession({caFile}).send(request);
    }

    // The service's ListMultipartUploads answer for keys under `prefix`, after its status line.
    QString unfinishedUploads(const QString &prefix) const
    {
        const tesmor::HttpResponse response = sendToBucket("GET", "/?uploads&prefix=" + QUrl::toPercentEncoding(prefix));
        return QStringLiteral("HTTP %1\n").arg(response.status) + QString::fromUtf8(response.body);
    }
};

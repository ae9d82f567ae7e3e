#include "storage/ShareLink.h"

#include "storage/StorageError.h"
#include "storage/clients/azure/AzureClient.h"
#include "storage/clients/s3/S3Client.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace tesmor {

namespace {

bool isFileSystem(const StorageSite &site)
{
    return site.kind == StorageKind::ftp || site.kind == StorageKind::sftp;
}

// A normalised path as segments without "." ones: an absolute path begins with an empty segment,
// "/" is that one alone, and "" or "." is no segment at all.
QStringList segmentsOf(const QString &path)
{
    const QString normalized = normalizeRemotePath(path);
    if (normalized.isEmpty())
        return {};
    if (normalized == QLatin1String("/"))
        return {QString()};
    QStringList segments = normalized.split(QLatin1Char('/'));
    segments.removeAll(QStringLiteral("."));
    return segments;
}

// The folder a site's paths start from: the initial path of FTP (else "/") and SFTP (else the
// login folder), the top of the bucket or container (or of the account) for object stores.
QStringList startingSegments(const StorageSite &site)
{
    if (!isFileSystem(site))
        return {};
    if (site.initialPath.isEmpty())
        return site.kind == StorageKind::ftp ? QStringList{QString()} : QStringList{};
    return segmentsOf(site.initialPath);
}

// An object store's paths are keys below the bucket (or, without one, below the account): a
// leading "/" means nothing there.
QStringList pathSegments(const StorageSite &site, const QString &path)
{
    QString normalized = normalizeRemotePath(path);
    if (!isFileSystem(site) && normalized.startsWith(QLatin1Char('/')))
        normalized.remove(0, 1);
    return segmentsOf(normalized);
}

} // namespace

std::chrono::seconds parseLinkExpiry(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^([1-9][0-9]{0,4})([mhd])$"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        throw StorageError(
            QStringLiteral("Link expiry \"%1\" is not a number of minutes, hours or days such as 30m, 12h or 7d").arg(text));
    const qint64 count = match.captured(1).toLongLong();
    const QChar unit = match.captured(2).at(0);
    const qint64 unitSeconds = unit == QLatin1Char('m') ? 60 : unit == QLatin1Char('h') ? 3600 : 86400;
    return std::chrono::seconds(count * unitSeconds);
}

QString publicLink(const StorageSite &site, const QString &path)
{
    QString base = site.publicURL.trimmed();
    if (!isPublicUrlBase(base))
        throw StorageError(QStringLiteral("The public URL of the site %1 is not an http:// or https:// address without ? or #")
                               .arg(site.name));
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');

    const QStringList start = startingSegments(site);
    const QStringList segments = pathSegments(site, path);
    const bool below = segments.size() > start.size() && segments.mid(0, start.size()) == start;
    const QStringList relative = below ? segments.mid(start.size()) : QStringList();
    // ".." would climb out in the browser that opens the link; an empty segment names no file.
    if (relative.isEmpty() || relative.contains(QStringLiteral("..")) || relative.contains(QString())) {
        const QString folder = isFileSystem(site) && !site.initialPath.isEmpty()
            ? QStringLiteral(" (%1)").arg(site.initialPath)
            : QString();
        throw StorageError(QStringLiteral("%1 is not a file below the site's starting folder%2, so it has no public link")
                               .arg(path, folder));
    }
    QStringList encoded;
    for (const QString &segment : relative)
        encoded.append(QString::fromLatin1(QUrl::toPercentEncoding(segment)));
    return base + encoded.join(QLatin1Char('/'));
}

QString shareLink(const StorageSite &site, const QString &path, std::chrono::seconds expiry, const QDateTime &now)
{
    if (!site.publicURL.trimmed().isEmpty())
        return publicLink(site, path);
    ObjectStoreOptions options;
    options.clock = [now] { return now; };
    switch (site.kind) {
    case StorageKind::wasabi:
    case StorageKind::s3:
        return QString::fromUtf8(S3Client(site, std::move(options)).presignedDownloadUrl(path, expiry));
    case StorageKind::azure:
        return QString::fromUtf8(AzureClient(site, QString(), std::move(options)).readOnlyLink(path, expiry));
    case StorageKind::ftp:
    case StorageKind::sftp:
        break;
    }
    throw StorageError(QStringLiteral("Set a public URL for the site %1").arg(site.name));
}

} // namespace tesmor

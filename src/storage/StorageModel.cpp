#include "storage/StorageModel.h"

#include "storage/StorageError.h"

#include <QCollator>
#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace tesmor {

QString StorageKinds::rawValue(StorageKind kind)
{
    switch (kind) {
    case StorageKind::wasabi:
        return QStringLiteral("wasabi");
    case StorageKind::s3:
        return QStringLiteral("s3");
    case StorageKind::azure:
        return QStringLiteral("azure");
    case StorageKind::ftp:
        return QStringLiteral("ftp");
    case StorageKind::sftp:
        return QStringLiteral("sftp");
    }
    return {};
}

std::optional<StorageKind> StorageKinds::fromRawValue(const QString &raw)
{
    for (StorageKind kind : all) {
        if (rawValue(kind) == raw)
            return kind;
    }
    return std::nullopt;
}

QString StorageKinds::title(StorageKind kind)
{
    switch (kind) {
    case StorageKind::wasabi:
        return QStringLiteral("Wasabi");
    case StorageKind::s3:
        return QStringLiteral("Amazon S3");
    case StorageKind::azure:
        return QStringLiteral("Azure Blob");
    case StorageKind::ftp:
        return QStringLiteral("FTP");
    case StorageKind::sftp:
        return QStringLiteral("SFTP / SSH");
    }
    return {};
}

QString Endpoints::amazonRegional(const QString &region)
{
    return QStringLiteral("s3.%1.amazonaws.com").arg(region);
}

QString Endpoints::wasabiRegional(const QString &region)
{
    return QStringLiteral("s3.%1.wasabisys.com").arg(region);
}

StorageSite StorageSite::blank(StorageKind kind)
{
    StorageSite site;
    site.id = QUuid::createUuid();
    site.kind = kind;
    site.name = StorageKinds::title(kind);
    switch (kind) {
    case StorageKind::wasabi:
        site.region = QStringLiteral("ca-central-1");
        site.host = Endpoints::wasabiRegional(site.region);
        site.port = 443;
        break;
    case StorageKind::s3:
        site.region = QStringLiteral("us-east-1");
        site.host = Endpoints::amazonGlobal;
        site.port = 443;
        break;
    case StorageKind::azure:
        site.host = Endpoints::azureBlobDomain;
        site.port = 443;
        break;
    case StorageKind::ftp:
        site.port = 21;
        break;
    case StorageKind::sftp:
        site.port = 22;
        break;
    }
    return site;
}

QJsonObject StorageSite::toJson() const
{
    return QJsonObject{
        {QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper()},
        {QStringLiteral("name"), name},
        {QStringLiteral("kind"), StorageKinds::rawValue(kind)},
        {QStringLiteral("host"), host},
        {QStringLiteral("port"), port},
        {QStringLiteral("username"), username},
        {QStringLiteral("secret"), secret},
        {QStringLiteral("region"), region},
        {QStringLiteral("bucket"), bucket},
        {QStringLiteral("initialPath"), initialPath},
    };
}

namespace {

QString requiredString(const QJsonObject &object, const char *member)
{
    const QJsonValue value = object.value(QLatin1String(member));
    if (!value.isString())
        throw StorageError(QStringLiteral("Site member \"%1\" is missing or not a string").arg(QLatin1String(member)));
    return value.toString();
}

} // namespace

StorageSite StorageSite::fromJson(const QJsonObject &object)
{
    StorageSite site;
    const QString idText = requiredString(object, "id");
    site.id = QUuid::fromString(idText);
    if (site.id.isNull() || idText.size() != 36)
        throw StorageError(QStringLiteral("Site id \"%1\" is not a UUID").arg(idText));
    site.name = requiredString(object, "name");
    const QString kindText = requiredString(object, "kind");
    const auto kind = StorageKinds::fromRawValue(kindText);
    if (!kind)
        throw StorageError(QStringLiteral("Unknown site kind \"%1\"").arg(kindText));
    site.kind = *kind;
    site.host = requiredString(object, "host");
    const QJsonValue port = object.value(QLatin1String("port"));
    // Checked as a double first: converting one outside qint64's range would be undefined.
    const double portNumber = port.toDouble(0.5);
    if (!port.isDouble() || !(std::abs(portNumber) < 9.0e18) || std::trunc(portNumber) != portNumber)
        throw StorageError(QStringLiteral("Site member \"port\" is missing or not an integer"));
    site.port = port.toInteger();
    site.username = requiredString(object, "username");
    site.secret = requiredString(object, "secret");
    site.region = requiredString(object, "region");
    site.bucket = requiredString(object, "bucket");
    site.initialPath = requiredString(object, "initialPath");
    return site;
}

QString normalizeRemotePath(QString path)
{
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (path.contains(QLatin1String("//")))
        path.replace(QLatin1String("//"), QLatin1String("/"));
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

bool isAddressableName(const QString &name, NameSeparators separators)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    if (name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
        return false;
    return separators == NameSeparators::slash || !name.contains(QLatin1Char('\\'));
}

void sortForListing(QList<RemoteItem> &items)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(items.begin(), items.end(), [&](const RemoteItem &a, const RemoteItem &b) {
        if (a.isDir != b.isDir)
            return a.isDir;
        return collator.compare(a.name, b.name) < 0;
    });
}

} // namespace tesmor

#include "storage/SiteStore.h"

#include "crypto/AESGCMBox.h"
#include "platform/OwnerOnlyFiles.h"
#include "storage/StorageError.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace tesmor {

SiteStore::SiteStore(const QString &dataRoot, KeySource key, QObject *parent)
    : QObject(parent)
    , m_root(dataRoot)
    , m_path(dataRoot + QStringLiteral("/sites.enc"))
    , m_key(std::move(key))
{
}

QByteArray SiteStore::encode(const QList<StorageSite> &sites)
{
    QJsonArray array;
    for (const StorageSite &site : sites)
        array.append(site.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QList<StorageSite> SiteStore::decode(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        throw StorageError(QStringLiteral("The saved sites are not a JSON array"));
    QList<StorageSite> sites;
    for (const QJsonValue &value : document.array()) {
        if (!value.isObject())
            throw StorageError(QStringLiteral("A saved site is not a JSON object"));
        sites.append(StorageSite::fromJson(value.toObject()));
    }
    return sites;
}

std::optional<QList<StorageSite>> SiteStore::readFile(const VaultKey &key, bool *exists) const
{
    QFile file(m_path);
    *exists = file.exists();
    if (!*exists || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    try {
        return decode(AESGCMBox::open(file.readAll(), key));
    } catch (const std::exception &) {
        // A wrong key, damaged bytes or a bad site all mean the same here: not readable.
        return std::nullopt;
    }
}

SiteStore::LoadResult SiteStore::load()
{
    const std::optional<VaultKey> key = m_key();
    if (!key)
        return LoadResult::locked;
    bool exists = false;
    std::optional<QList<StorageSite>> sites = readFile(*key, &exists);
    if (!exists)
        return LoadResult::noFile;
    if (!sites)
        return LoadResult::unreadable;
    m_sites = std::move(*sites);
    Q_EMIT sitesChanged();
    return LoadResult::loaded;
}

bool SiteStore::save()
{
    const std::optional<VaultKey> key = m_key();
    if (!key)
        return false;
    bool exists = false;
    // Sites that cannot be read now might still be recovered (another key, a repair): keep them.
    if (!readFile(*key, &exists) && exists && OwnerOnlyFiles::moveAside(m_path).isEmpty())
        return false;
    try {
        const QByteArray sealed = AESGCMBox::seal(encode(m_sites), *key);
        return OwnerOnlyFiles::makeFolder(m_root) && OwnerOnlyFiles::writeFile(m_path, sealed);
    } catch (const std::exception &) {
        return false;
    }
}

bool SiteStore::upsert(const StorageSite &site)
{
    const auto existing = std::find_if(m_sites.begin(), m_sites.end(),
                                       [&](const StorageSite &saved) { return saved.id == site.id; });
    if (existing != m_sites.end())
        *existing = site;
    else
        m_sites.append(site);
    Q_EMIT sitesChanged();
    return save();
}

bool SiteStore::remove(const QUuid &id)
{
    if (m_sites.removeIf([&](const StorageSite &saved) { return saved.id == id; }) > 0)
        Q_EMIT sitesChanged();
    return save();
}

} // namespace tesmor

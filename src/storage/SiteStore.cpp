/*
 * Keeps the saved sites in memory and stores them as a compact JSON array sealed through
 * SealedFile. load() decodes the file with decode(), and every change to the list emits
 * sitesChanged before saving, so listeners see the change even when the write then fails, for
 * example while the vault is locked.
 */
#include "storage/SiteStore.h"

#include "storage/StorageError.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tesmor {

// m_key is asked anew on each load and save, so locking the vault takes effect at once.
SiteStore::SiteStore(const QString &dataRoot, KeySource key, QObject *parent)
    : QObject(parent)
    , m_file(dataRoot, QStringLiteral("sites.enc"), decode)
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
    // Any parse error, a top level that is not an array, or an element that is not an object
    // rejects the whole file, so no partial list is ever returned.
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

SiteStore::LoadResult SiteStore::load()
{
    // m_sites is replaced, and sitesChanged emitted, only when the result is loaded.
    const LoadResult result = m_file.load(m_key(), m_sites);
    if (result == LoadResult::loaded)
        Q_EMIT sitesChanged();
    return result;
}

bool SiteStore::save()
{
    return m_file.write(encode(m_sites), m_key());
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
    // The file is saved even when no site had this id, so removing an absent id still rewrites it.
    if (m_sites.removeIf([&](const StorageSite &saved) { return saved.id == id; }) > 0)
        Q_EMIT sitesChanged();
    return save();
}

} // namespace tesmor

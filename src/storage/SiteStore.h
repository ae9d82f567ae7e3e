#pragma once

#include "crypto/VaultKey.h"
#include "storage/SealedFile.h"
#include "storage/StorageModel.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace tesmor {

// The saved sites, in the order they were first saved, kept in `sites.enc` in the data root:
// a sealed container holding the JSON array of the sites. The file is read and written only
// while the vault key is available. Used from the UI thread.
class SiteStore : public QObject {
    Q_OBJECT

public:
    using KeySource = std::function<std::optional<VaultKey>()>; // nullopt while locked

    using LoadResult = SealedLoad;

    SiteStore(const QString &dataRoot, KeySource key, QObject *parent = nullptr);

    const QList<StorageSite> &sites() const { return m_sites; }
    QString filePath() const { return m_file.path(); }
    // The key the sites are sealed with; files kept beside them use it too. nullopt while locked.
    std::optional<VaultKey> key() const { return m_key(); }

    // Replaces the list with the file's content; on any other result the list stays as it was.
    LoadResult load();
    // Writes the list. A file that does not open with the key is first renamed aside
    // (sites.enc.unreadable-<time>), never overwritten. False when nothing was written.
    bool save();
    // Replaces the site with the same id in place, or appends it; then saves.
    bool upsert(const StorageSite &site);
    // Removes every site with this id (none is fine); then saves.
    bool remove(const QUuid &id);

    static QByteArray encode(const QList<StorageSite> &sites);
    // Throws StorageError when the text is not a JSON array of valid sites.
    static QList<StorageSite> decode(const QByteArray &json);

Q_SIGNALS:
    void sitesChanged();

private:
    const SealedFile<QList<StorageSite>> m_file;
    const KeySource m_key;
    QList<StorageSite> m_sites;
};

} // namespace tesmor

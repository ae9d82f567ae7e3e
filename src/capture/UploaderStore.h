#pragma once

#include "capture/CustomUploader.h"
#include "crypto/VaultKey.h"
#include "storage/SealedFile.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace tesmor {

// The imported custom uploaders, in the order they were first imported, kept beside the saved
// sites in `uploaders.enc`: a sealed container holding a JSON array of {"name", "document"}, since
// their headers and arguments often hold keys. Names are unique without regard to case. The
// file is read and written only while the vault key is available. Used from the UI thread.
class UploaderStore {
public:
    using KeySource = std::function<std::optional<VaultKey>()>; // nullopt while locked
    using LoadResult = SealedLoad;

    UploaderStore(const QString &dataRoot, KeySource key);

    const QList<CustomUploader> &uploaders() const { return m_uploaders; }
    QString filePath() const { return m_file.path(); }
    const CustomUploader *find(const QString &name) const;

    // Replaces the list with the file's content; on any other result the list stays as it was.
    LoadResult load();
    // Replaces the uploader of the same name in place, or appends it; then writes the file.
    // False when nothing was written.
    bool upsert(const CustomUploader &uploader);
    // Removes the uploader of this name, then writes the file. False when nothing was written.
    bool remove(const QString &name);

    static QByteArray encode(const QList<CustomUploader> &uploaders);
    // Throws when the text is not such an array or a document in it is no longer taken.
    static QList<CustomUploader> decode(const QByteArray &json);

private:
    bool save();

    const SealedFile<QList<CustomUploader>> m_file;
    const KeySource m_key;
    QList<CustomUploader> m_uploaders;
};

} // namespace tesmor

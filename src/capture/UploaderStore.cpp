/*
 * Keeps the custom uploaders in memory and persists them through a sealed file, using a vault key
 * fetched on every load and save. encode and decode convert between the list and a JSON array of
 * name/document pairs. upsert and remove change the list and then write the whole of it. Names are
 * matched without regard to case throughout.
 */
#include "capture/UploaderStore.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tesmor {

namespace {

const QString nameKey = QStringLiteral("name");
const QString documentKey = QStringLiteral("document");

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

// decode is handed to the sealed file, which uses it to turn the decrypted bytes into the list.
UploaderStore::UploaderStore(const QString &dataRoot, KeySource key)
    : m_file(dataRoot, QStringLiteral("uploaders.enc"), decode)
    , m_key(std::move(key))
{
}

QByteArray UploaderStore::encode(const QList<CustomUploader> &uploaders)
{
    QJsonArray array;
    for (const CustomUploader &uploader : uploaders)
        array.append(QJsonObject{{nameKey, uploader.name()}, {documentKey, uploader.document()}});
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QList<CustomUploader> UploaderStore::decode(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isArray())
        throw UploaderDocumentError(QStringLiteral("The saved uploaders are not a JSON array"));
    QList<CustomUploader> uploaders;
    for (const QJsonValue &entry : document.array()) {
        // The name it was imported under wins over the document's: they differ only by case.
        CustomUploader uploader = CustomUploader::fromJson(entry[documentKey].toObject(), entry[nameKey].toString());
        uploader.setName(entry[nameKey].toString());
        uploaders.append(std::move(uploader));
    }
    return uploaders;
}

const CustomUploader *UploaderStore::find(const QString &name) const
{
    for (const CustomUploader &uploader : m_uploaders) {
        if (sameName(uploader.name(), name))
            return &uploader;
    }
    return nullptr;
}

UploaderStore::LoadResult UploaderStore::load()
{
    // The key is requested on each call, so a vault that has locked since construction is noticed
    // here.
    return m_file.load(m_key(), m_uploaders);
}

bool UploaderStore::save()
{
    return m_file.write(encode(m_uploaders), m_key());
}

bool UploaderStore::upsert(const CustomUploader &uploader)
{
    const auto existing = std::find_if(m_uploaders.begin(), m_uploaders.end(),
                                       [&](const CustomUploader &saved) { return sameName(saved.name(), uploader.name()); });
    // A name that differs only by case replaces the entry in place, keeping its position and
    // taking the new name's case.
    if (existing != m_uploaders.end())
        *existing = uploader;
    else
        m_uploaders.append(uploader);
    return save();
}

bool UploaderStore::remove(const QString &name)
{
    // Removes every case-insensitive match and writes the file even when nothing matched.
    m_uploaders.removeIf([&](const CustomUploader &saved) { return sameName(saved.name(), name); });
    return save();
}

} // namespace tesmor

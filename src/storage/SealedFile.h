#pragma once

#include "crypto/AESGCMBox.h"
#include "crypto/VaultKey.h"
#include "platform/OwnerOnlyFiles.h"

#include <QFile>
#include <QString>

#include <functional>
#include <optional>

namespace tesmor {

// How reading a sealed file went; on any result but `loaded` the caller's value stays as it was.
enum class SealedLoad { loaded, noFile, locked, unreadable };

// One file of the data root that holds a value of type T sealed with the vault key (sites.enc,
// uploaders.enc). Written whole through a temporary file; a file that cannot be read with the
// key (another key, damaged bytes, content that does not decode) is renamed aside rather than
// overwritten, since it might still be recovered.
template<typename T>
class SealedFile {
public:
    using Decode = std::function<T(const QByteArray &plaintext)>; // throws for content it refuses

    SealedFile(QString folder, const QString &fileName, Decode decode)
        : m_folder(std::move(folder))
        , m_path(m_folder + QLatin1Char('/') + fileName)
        , m_decode(std::move(decode))
    {
    }

    QString path() const { return m_path; }

    // The decoded content; nullopt when there is no file (`exists` false) or it cannot be read.
    std::optional<T> read(const VaultKey &key, bool *exists) const
    {
        QFile file(m_path);
        *exists = file.exists();
        if (!*exists || !file.open(QIODevice::ReadOnly))
            return std::nullopt;
        try {
            return m_decode(AESGCMBox::open(file.readAll(), key));
        } catch (const std::exception &) {
            // A wrong key, damaged bytes or refused content all mean the same here: not readable.
            return std::nullopt;
        }
    }

    // Reads the file into `into` with `key`, which is none while the vault is locked.
    SealedLoad load(const std::optional<VaultKey> &key, T &into) const
    {
        if (!key)
            return SealedLoad::locked;
        bool exists = false;
        std::optional<T> content = read(*key, &exists);
        if (!exists)
            return SealedLoad::noFile;
        if (!content)
            return SealedLoad::unreadable;
        into = std::move(*content);
        return SealedLoad::loaded;
    }

    // False when nothing was written (also while the vault is locked).
    bool write(const QByteArray &plaintext, const std::optional<VaultKey> &key) const
    {
        return key && write(plaintext, *key);
    }

    // False when nothing was written.
    bool write(const QByteArray &plaintext, const VaultKey &key) const
    {
        bool exists = false;
        if (!read(key, &exists) && exists && OwnerOnlyFiles::moveAside(m_path).isEmpty())
            return false;
        try {
            const QByteArray sealed = AESGCMBox::seal(plaintext, key);
            return OwnerOnlyFiles::makeFolder(m_folder) && OwnerOnlyFiles::writeFile(m_path, sealed);
        } catch (const std::exception &) {
            return false;
        }
    }

private:
    QString m_folder;
    QString m_path;
    Decode m_decode;
};

} // namespace tesmor

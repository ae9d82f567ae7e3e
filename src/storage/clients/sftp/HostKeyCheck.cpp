#include "storage/clients/sftp/HostKeyCheck.h"

#include "platform/OwnerOnlyFiles.h"
#include "storage/StorageError.h"
#include "storage/clients/sftp/LibsshHandles.h"

#include <QFile>
#include <QFileInfo>

#include <mutex>
#include <optional>

namespace tesmor::sftp {
namespace {

KeyHandle serverKey(ssh_session session)
{
    ssh_key rawKey = nullptr;
    if (ssh_get_server_publickey(session, &rawKey) != SSH_OK)
        throw StorageError(lastError(session));
    return KeyHandle(rawKey);
}

QString fingerprintOf(ssh_key key)
{
    unsigned char *hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != 0)
        throw StorageError(QStringLiteral("Cannot compute the host key's fingerprint"));
    const CString text(ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length));
    ssh_clean_pubkey_hash(&hash);
    return text ? QString::fromLatin1(text.get()) : QString();
}

// The first line of the known_hosts files that records a key for `host` (plain or hashed names).
struct RecordedKey {
    QString file;
    int line = 0;
    QString keyType;
    QString sha256Fingerprint;
};

std::optional<RecordedKey> recordedKey(const QString &host, const QStringList &files)
{
    const QByteArray name = host.toUtf8();
    for (const QString &path : files) {
        QFile file(path);
        if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
            continue;
        int number = 0;
        while (!file.atEnd()) {
            ++number;
            const QByteArray line = file.readLine().trimmed();
            if (line.isEmpty() || line.startsWith('#'))
                continue;
            ssh_knownhosts_entry *raw = nullptr;
            if (ssh_known_hosts_parse_line(name.constData(), line.constData(), &raw) != SSH_OK || !raw)
                continue;
            const std::unique_ptr<ssh_knownhosts_entry, decltype(&ssh_knownhosts_entry_free)> entry(raw, &ssh_knownhosts_entry_free);
            if (!entry->publickey)
                continue;
            const char *typeName = ssh_key_type_to_char(ssh_key_type(entry->publickey));
            return RecordedKey{path, number, QString::fromLatin1(typeName ? typeName : "unknown"),
                               fingerprintOf(entry->publickey)};
        }
    }
    return std::nullopt;
}

NewHostKey describeServerKey(ssh_session session, const QString &host)
{
    const KeyHandle key = serverKey(session);
    const char *typeName = ssh_key_type_to_char(ssh_key_type(key.get()));
    return {host, QString::fromLatin1(typeName ? typeName : "unknown"), fingerprintOf(key.get())};
}

// Two clients may meet new hosts at the same time; each appends by rewriting the whole file.
std::mutex ownFileMutex;

void recordHostKey(ssh_session session, const QString &ownFile)
{
    char *rawEntry = nullptr;
    if (ssh_session_export_known_hosts_entry(session, &rawEntry) != SSH_OK)
        throw StorageError(lastError(session));
    const CString entry(rawEntry);
    if (ownFile.isEmpty())
        throw StorageError(QStringLiteral("Tesmor has no data folder to record the host key in"));

    const std::lock_guard lock(ownFileMutex);
    QByteArray contents;
    QFile existing(ownFile);
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly))
            throw StorageError(QStringLiteral("Cannot read %1: %2").arg(ownFile, existing.errorString()));
        contents = existing.readAll();
        if (!contents.isEmpty() && !contents.endsWith('\n'))
            contents.append('\n');
    }
    QByteArray line(entry.get());
    if (!line.endsWith('\n'))
        line.append('\n');
    // Another client of this process may have met the same host a moment ago.
    if (contents.startsWith(line) || contents.contains('\n' + line))
        return;
    contents.append(line);
    // An unrecorded key would be trusted again blindly next time: better to stop here.
    if (!OwnerOnlyFiles::makeFolder(QFileInfo(ownFile).absolutePath()) || !OwnerOnlyFiles::writeFile(ownFile, contents))
        throw StorageError(QStringLiteral("Cannot record the host key in %1").arg(ownFile));
}

} // namespace

void checkHostKey(ssh_session session, const KnownHostsFiles &files, const QString &hostLabel,
                  const FirstContact &firstContact)
{
    switch (ssh_session_is_known_server(session)) {
    case SSH_KNOWN_HOSTS_OK:
        return;
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND: {
        const NewHostKey key = describeServerKey(session, firstContact.host);
        if (firstContact.approve && !firstContact.approve(key))
            throw StorageError(QStringLiteral("The server's key was not trusted, so Tesmor did not log in to %1.")
                                   .arg(hostLabel));
        recordHostKey(session, files.own);
        if (firstContact.recorded)
            firstContact.recorded(key);
        return;
    }
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER: { // a key of another type was recorded: just as suspect
        const NewHostKey now = describeServerKey(session, firstContact.host);
        const std::optional<RecordedKey> old = recordedKey(firstContact.host, {files.own, files.user});
        if (!old)
            throw StorageError(QStringLiteral("The host key of %1 has changed: the server now shows its %2 key %3. Tesmor "
                                              "did not log in.")
                                   .arg(hostLabel, now.keyType, now.sha256Fingerprint));
        throw StorageError(QStringLiteral("The host key of %1 has changed: the server now shows its %2 key %3, but %4:%5 "
                                          "records the %6 key %7. Tesmor did not log in. If the key was replaced on "
                                          "purpose, remove line %5 from %4.")
                               .arg(hostLabel, now.keyType, now.sha256Fingerprint, old->file)
                               .arg(old->line)
                               .arg(old->keyType, old->sha256Fingerprint));
    }
    case SSH_KNOWN_HOSTS_ERROR:
        break;
    }
    throw StorageError(lastError(session));
}

} // namespace tesmor::sftp

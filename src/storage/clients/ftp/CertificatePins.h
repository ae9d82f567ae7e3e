#pragma once

#include <QString>

#include <optional>

namespace tesmor {

// The TLS certificates the user chose to trust although they failed the check, one per server
// ("host:port"), kept by SHA-256 fingerprint in an owner-only file: a line "host:port FINGERPRINT".
class CertificatePins {
public:
    explicit CertificatePins(QString path) : m_path(std::move(path)) {}

    // The fingerprint trusted for `server`, if any. Throws StorageError when the file exists but
    // cannot be read.
    std::optional<QString> find(const QString &server) const;
    // Trusts `fingerprint` for `server`, replacing an earlier one. Throws StorageError when the
    // file cannot be written.
    void pin(const QString &server, const QString &fingerprint) const;

private:
    QString m_path;
};

} // namespace tesmor

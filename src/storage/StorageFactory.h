#pragma once

#include "storage/StorageClient.h"
#include "storage/StorageModel.h"

#include <QString>

#include <memory>

namespace tesmor {

// The one place that knows which client serves which kind of site.
class StorageFactory {
public:
    // What clients need beyond the site itself.
    struct Environment {
        // The application's data folder: SFTP keeps known_hosts there, FTP the certificates the
        // user trusted (trusted_certificates), downloads record the folders they write to (see
        // DownloadFolders).
        QString dataRoot;
        QString caFile;   // extra certificate authorities for HTTPS and FTP over TLS, empty for the system's
        // Empty: a new SSH host is trusted and recorded, a TLS certificate that fails the check is refused.
        HostKeyApproval approveNewHostKey;
        HostKeyRecorded newHostKeyRecorded; // may be empty
        LoginPrompt askLogin; // SFTP passphrases and keyboard-interactive prompts; empty: nobody to ask
    };

    explicit StorageFactory(Environment environment = {});

    // A new, unconnected client holding its own copy of `site`; never cached or shared.
    // Throws StorageError for a kind that has no client here.
    std::shared_ptr<StorageClient> client(const StorageSite &site) const;

    const Environment &environment() const { return m_environment; }

private:
    std::shared_ptr<StorageClient> protocolClient(const StorageSite &site) const;

    Environment m_environment;
};

} // namespace tesmor

/*
 * Builds one storage client per site from the factory's stored Environment. protocolClient picks
 * the class for the site's kind and fills in the settings that kind needs. client then gives it a
 * DownloadFolders record under the data folder, when one is set. Each call makes a new client, so
 * clients share only what the Environment values carry.
 */
#include "storage/StorageFactory.h"

#include "storage/StorageError.h"
#include "storage/clients/ftp/FtpClient.h"
#include "storage/clients/azure/AzureClient.h"
#include "storage/clients/s3/S3Client.h"
#include "storage/clients/sftp/SftpClient.h"

namespace tesmor {

StorageFactory::StorageFactory(Environment environment) : m_environment(std::move(environment)) {}

std::shared_ptr<StorageClient> StorageFactory::client(const StorageSite &site) const
{
    std::shared_ptr<StorageClient> client = protocolClient(site);
    // With no data folder, downloads record nothing: the DownloadFolders step is skipped rather
    // than given an empty root.
    if (!m_environment.dataRoot.isEmpty())
        client->recordDownloadFoldersIn(DownloadFolders(m_environment.dataRoot));
    return client;
}

std::shared_ptr<StorageClient> StorageFactory::protocolClient(const StorageSite &site) const
{
    switch (site.kind) {
    case StorageKind::ftp:
        // FTP trusts the extra CA file and, when a data folder is set, the certificates saved in
        // its trusted_certificates folder; without a data folder that path is empty.
        return std::make_shared<FtpClient>(
            site, FtpTimeouts{},
            FtpTrust{m_environment.caFile,
                     m_environment.dataRoot.isEmpty() ? QString() : m_environment.dataRoot + QStringLiteral("/trusted_certificates"),
                     m_environment.approveNewHostKey, m_environment.newHostKeyRecorded});
    // Wasabi and S3 share S3Client; the two kinds differ only in the host and region their sites
    // carry.
    case StorageKind::wasabi:
    case StorageKind::s3:
        return std::make_shared<S3Client>(site, ObjectStoreOptions{{m_environment.caFile}});
    case StorageKind::azure:
        return std::make_shared<AzureClient>(site, QStringLiteral("2020-10-02"), ObjectStoreOptions{{m_environment.caFile}});
    case StorageKind::sftp: {
        // The standard SFTP options are built from the data folder first; the prompt and host-key
        // hooks from the Environment then overwrite those fields.
        SftpOptions options = SftpOptions::standard(m_environment.dataRoot);
        options.approveNewHostKey = m_environment.approveNewHostKey;
        options.newHostKeyRecorded = m_environment.newHostKeyRecorded;
        options.askLogin = m_environment.askLogin;
        return std::make_shared<SftpClient>(site, std::move(options));
    }
    }
    // Reached only for a value outside the enum's cases, since every listed case returns.
    throw StorageError(QStringLiteral("Unknown kind of site"));
}

} // namespace tesmor

#pragma once

#include "async/SerialQueue.h"
#include "storage/StorageClient.h"
#include "storage/clients/sftp/HostKeyCheck.h"
#include "storage/clients/sftp/LibsshHandles.h"
#include "storage/clients/sftp/Transfers.h"
#include "storage/clients/sftp/Watchdog.h"

#include <chrono>

namespace tesmor {

struct SftpOptions {
    sftp::KnownHostsFiles knownHosts;
    std::chrono::milliseconds connectTimeout{15000}; // connection, key exchange, login, SFTP start
    std::chrono::milliseconds operationTimeout{60000}; // longest wait for any one answer afterwards
    // Transfers keep this many requests of this size in flight (see bench/sftp_transfer).
    quint32 chunkSize = 64 * 1024;
    int requestsInFlight = 32;
    // Asked before a host found in neither known_hosts file is recorded and sent the password;
    // empty: such a host is trusted without a question.
    HostKeyApproval approveNewHostKey;
    HostKeyRecorded newHostKeyRecorded;

    // known_hosts in the data root, and the user's ~/.ssh/known_hosts.
    static SftpOptions standard(const QString &dataRoot);
};

// The client of SFTP sites: one SSH connection with one SFTP channel, used from its own serial
// worker. Logs in with the site's password (or answers keyboard-interactive prompts with it) only
// after the server's host key passed the known-hosts check.
class SftpClient final : public StorageClient {
public:
    SftpClient(StorageSite site, SftpOptions options);
    ~SftpClient() override;

    void connect() override;
    void disconnect() noexcept override;
    QList<RemoteItem> list(const QString &path) override;
    using StorageClient::download;
    using StorageClient::upload;
    void download(const QString &remotePath, const QString &localPath, const TransferControl &control) override;
    void upload(const QString &localPath, const QString &remotePath, const TransferControl &control) override;
    void resumeDownload(const QString &remotePath, const QString &localPath, const TransferControl &control) override;
    void resumeUpload(const QString &localPath, const QString &remotePath, const TransferControl &control) override;
    void remove(const QString &path, bool isDir) override;
    void mkdir(const QString &path) override;
    void rename(const QString &from, const QString &to) override;
    void chmod(const QString &path, int mode) override;
    QString absolutePath(const QString &path) override;
    QThreadPool *worker() override { return m_queue.pool(); }

private:
    // The server path of a browser path: normalised; empty means the starting folder.
    QString serverPath(const QString &path) const;
    // Runs `operation` connected, with the watchdog armed; a cancel of `control` ends it soon
    // even when the server is silent.
    template<typename Operation>
    auto connected(Operation operation, const TransferControl *control = nullptr);
    // Reports an operation that failed after a cancel as cancelled.
    template<typename Operation>
    void cancellable(const TransferControl &control, Operation operation);
    void download(const QString &remotePath, const QString &localPath, const TransferControl &control,
                  ReplacingFile::Start start);
    void upload(const QString &localPath, const QString &remotePath, const TransferControl &control, bool continuing);
    bool discard(const QByteArray &path) noexcept; // removes a partial upload if the link still stands
    void replace(const QByteArray &temporary, const QByteArray &target);
    void openSession();
    QString hostLabel() const;
    sftp::FirstContact firstContact();
    void logIn(ssh_session session);
    sftp::Pipeline pipeline() const;

    StorageSite m_site;
    SftpOptions m_options;
    sftp::Watchdog m_watchdog; // armed while an operation waits for the server
    sftp::SessionHandle m_ssh;
    sftp::SftpHandle m_sftp; // set exactly when connected
    SerialQueue m_queue;
};

} // namespace tesmor

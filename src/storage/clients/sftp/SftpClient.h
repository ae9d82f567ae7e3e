#pragma once

#include "async/SerialQueue.h"
#include "storage/StorageClient.h"
#include "storage/clients/sftp/Authentication.h"
#include "storage/clients/sftp/HostKeyCheck.h"
#include "storage/clients/sftp/JumpChannel.h"
#include "storage/clients/sftp/LibsshHandles.h"
#include "storage/clients/sftp/SshConfig.h"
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
    // Asked for key passphrases and keyboard-interactive answers; empty: nobody to ask.
    LoginPrompt askLogin;
    // The OpenSSH client configuration that host aliases, keys and jump hosts come from; empty: none.
    QString sshConfig;
    // What "~" stands for, and where OpenSSH's default keys (~/.ssh/id_*) are; empty: no default keys.
    QString home;

    // known_hosts in the data root; the user's ~/.ssh/known_hosts, ~/.ssh/config and keys.
    static SftpOptions standard(const QString &dataRoot);
};

// The client of SFTP sites: one SSH connection with one SFTP channel, used from its own serial
// worker. The site's host may be an alias of ~/.ssh/config, reached through its jump hosts. Logs
// in (agent, keys, keyboard-interactive, password) only after the server's host key passed the
// known-hosts check.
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

    // The host aliases of the user's ~/.ssh/config, for a host field to offer; none when it is
    // missing or malformed (connecting then tells why).
    static QStringList configuredHosts(const SftpOptions &options);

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
    struct Endpoint;
    Endpoint endpointOf(const sftp::SshConfig &config, const QString &host, const QString &user, qint64 port) const;
    // Opens an SSH session to `endpoint` (over `socket` when set: a jump host's channel) and
    // leaves it with its key exchange done, the host key checked and logged in.
    sftp::SessionHandle openSession(const Endpoint &endpoint, int socket, std::chrono::steady_clock::time_point deadline);
    sftp::KnownHostsFiles knownHostsFor(const Endpoint &endpoint) const;
    sftp::FirstContact firstContact(const Endpoint &endpoint, ssh_session session,
                                    std::chrono::steady_clock::time_point deadline);
    sftp::LoginMethods loginMethods(const Endpoint &endpoint) const;
    sftp::Pipeline pipeline() const;

    StorageSite m_site;
    SftpOptions m_options;
    sftp::Watchdog m_watchdog; // armed while an operation waits for the server
    std::vector<sftp::JumpChannel> m_jumps; // the jump hosts' sessions, first hop first
    sftp::SessionHandle m_ssh;
    sftp::SftpHandle m_sftp; // set exactly when connected
    SerialQueue m_queue;
};

} // namespace tesmor

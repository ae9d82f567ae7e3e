#pragma once

#include "async/SerialQueue.h"
#include "net/TcpConnection.h"
#include "net/TlsClient.h"
#include "storage/StorageClient.h"
#include "storage/clients/ftp/FtpProtocol.h"

#include <QByteArray>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tesmor {

struct FtpTimeouts {
    std::chrono::milliseconds connect = std::chrono::seconds(15);
    std::chrono::milliseconds idle = std::chrono::seconds(60); // a read or write that makes no progress
    // One whole reply, from its first byte: a server that trickles bytes cannot hold it for ever.
    std::chrono::milliseconds reply = std::chrono::seconds(60);
    // The completion reply after a transfer that failed on its data connection: the server has
    // most likely stalled, so it is not given a whole idle period more.
    std::chrono::milliseconds completionGrace = std::chrono::seconds(5);
    // Removing what a cancelled upload left: the user is waiting on the cancel, so a server that
    // stalls this too gets only a moment, and the partial file stays.
    std::chrono::milliseconds cleanupAfterCancel = std::chrono::seconds(1);
};

// Whom an FTP client trusts over TLS.
struct FtpTrust {
    QString caFile;  // extra certificate authorities besides the system's; empty for none
    QString pinFile; // certificates the user trusted although they failed the check; empty: none
    // Asked about a certificate that fails the check and is not pinned; empty: it is refused.
    HostKeyApproval approve;
    HostKeyRecorded recorded; // told of a certificate just pinned; may be empty
};

// FTP in the clear or over TLS (explicit or implicit, as the site says): one control connection, a passive data connection per transfer or
// listing, binary type, MLSD with LIST as fallback. Files stream through fixed-size buffers, so
// their size is bounded by the disk, not by memory.
class FtpClient : public StorageClient {
public:
    explicit FtpClient(StorageSite site, FtpTimeouts timeouts = {}, FtpTrust trust = {});
    ~FtpClient() override;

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
    void chmod(const QString &path, int mode) override; // SITE CHMOD, where the server has it
    QThreadPool *worker() override { return m_worker.pool(); }

private:
    using DataHandler = std::function<void(TcpConnection &data)>;
    using Clock = TcpConnection::Clock;
    // When the reply being read must be complete: no later than `limit`, and no later than the
    // reply time-out after its first byte.
    struct ReplyDeadline {
        Clock::time_point limit = Clock::time_point::max();
        bool started = false;
        void start(std::chrono::milliseconds replyTimeout);
    };

    void connectIfNeeded();
    // TLS on the control connection, its certificate trusted before anything else is sent.
    void secureControl();
    void checkCertificate(const TlsPeer &peer);
    // TLS on a data connection, continuing the control connection's session.
    void secureData(TcpConnection &data);
    void dropControl() noexcept;
    void send(const QString &command);
    QString readLine(ReplyDeadline &deadline);
    ftp::Reply readReply(Clock::time_point limit = Clock::time_point::max());
    ftp::Reply command(const QString &line);
    void requirePositive(const ftp::Reply &reply);
    QString path(const QString &browserPath) const;

    TcpConnection enterPassive();
    // PASV, then REST `restartAt` when it is not 0, then `command`; `handle` moves the data while
    // the server accepts it. Returns the completion reply, absent when the server's first answer
    // was already final.
    std::optional<ftp::Reply> transfer(const QString &command, const DataHandler &handle, qint64 restartAt = 0);
    // The completion reply of a transfer whose data connection failed, if it comes soon.
    std::optional<ftp::Reply> completionAfterFailure(const ftp::Reply &first);
    // `command`'s listing of `folder` (a server path), read as it arrives.
    QList<RemoteItem> readListing(const QString &command, const QString &folder);
    // One folder's listing (a server path), by MLSD, else by `fallback`.
    QList<RemoteItem> listFolder(const QString &folder, const QString &fallback);
    void download(const QString &remotePath, const QString &localPath, const TransferControl &control,
                  ReplacingFile::Start start);
    void upload(const QString &localPath, const QString &remotePath, const TransferControl &control, bool continuing);
    qint64 remoteSize(const QString &serverPath);
    // Runs `operation` so that every wait for the server, connecting included, ends with
    // NetworkInterrupted as soon as `fd` is readable (-1: never).
    template<typename Operation>
    auto interruptedBy(int fd, Operation operation);
    // Connects if needed and runs `operation` so that cancelling `control` ends any wait for the
    // server at once, as TransferCancelled.
    template<typename Operation>
    auto interruptible(const TransferControl &control, Operation operation);
    // DELE, on a new connection if need be; gives up once `interrupt` is readable.
    bool discard(const QString &serverPath, int interrupt = -1) noexcept;
    ftp::Reply renameOnServer(const QString &from, const QString &to);
    // Moves a whole upload onto its name, replacing the file there.
    void replace(const QString &temporary, const QString &target);

    const StorageSite m_site;
    const QString m_root;
    const FtpTimeouts m_timeouts;
    const FtpTrust m_trust;
    std::unique_ptr<TlsClient> m_tls;
    QByteArray m_certificate; // the control connection's, which every data connection must show too
    std::optional<TcpConnection> m_control;
    int m_interrupt = -1; // set by interruptedBy, for connections opened meanwhile
    ftp::LineSplitter m_lines; // control bytes received past the last complete line
    SerialQueue m_worker;  // last member: its destructor waits for queued operations
};

} // namespace tesmor

#pragma once

#include "async/SerialQueue.h"
#include "net/TcpConnection.h"
#include "storage/StorageClient.h"
#include "storage/clients/ftp/FtpProtocol.h"

#include <QByteArray>

#include <chrono>
#include <functional>
#include <optional>

namespace tesmor {

struct FtpTimeouts {
    std::chrono::milliseconds connect = std::chrono::seconds(15);
    std::chrono::milliseconds idle = std::chrono::seconds(60); // a read or write that makes no progress
};

// Plain FTP (no TLS): one control connection, a passive data connection per transfer or
// listing, binary type, MLSD with LIST as fallback. Files stream through fixed-size buffers, so
// their size is bounded by the disk, not by memory.
class FtpClient : public StorageClient {
public:
    explicit FtpClient(StorageSite site, FtpTimeouts timeouts = {});
    ~FtpClient() override;

    void connect() override;
    void disconnect() noexcept override;
    QList<RemoteItem> list(const QString &path) override;
    using StorageClient::download;
    using StorageClient::upload;
    void download(const QString &remotePath, const QString &localPath, const TransferControl &control) override;
    void upload(const QString &localPath, const QString &remotePath, const TransferControl &control) override;
    void remove(const QString &path, bool isDir) override;
    void mkdir(const QString &path) override;
    QThreadPool *worker() override { return m_worker.pool(); }

private:
    using DataHandler = std::function<void(TcpConnection &data)>;

    void connectIfNeeded();
    void dropControl() noexcept;
    void send(const QString &command);
    QString readLine();
    ftp::Reply readReply();
    ftp::Reply command(const QString &line);
    void requirePositive(const ftp::Reply &reply);
    QString path(const QString &browserPath) const;

    TcpConnection enterPassive();
    // PASV, then `command`; `handle` moves the data while the server accepts it. Returns the
    // completion reply, absent when the server's first answer was already final.
    std::optional<ftp::Reply> transfer(const QString &command, const DataHandler &handle);
    QByteArray readListing(const QString &command);
    qint64 remoteSize(const QString &serverPath);

    const StorageSite m_site;
    const QString m_root;
    const FtpTimeouts m_timeouts;
    std::optional<TcpConnection> m_control;
    QByteArray m_leftover; // control bytes received past the last complete line
    SerialQueue m_worker;  // last member: its destructor waits for queued operations
};

} // namespace tesmor

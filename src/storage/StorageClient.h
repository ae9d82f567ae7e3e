#pragma once

#include "storage/ReplacingFile.h"
#include "storage/StorageError.h"
#include "storage/StorageModel.h"

#include <QList>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <optional>

namespace tesmor {

// The link between one running transfer and whoever started it: byte counts go out, a cancel
// request comes in. cancel() may be called from any thread; the client calls progress() and
// checkCancelled() on its worker, often (at least once per buffer it moves).
class TransferControl {
public:
    // Bytes moved so far and the whole size (-1 while unknown). Runs on the client's worker.
    using ProgressHandler = std::function<void(qint64 done, qint64 total)>;

    TransferControl();
    explicit TransferControl(ProgressHandler onProgress);
    TransferControl(const TransferControl &) = delete;
    TransferControl &operator=(const TransferControl &) = delete;
    ~TransferControl();

    // Safe in a signal handler (Ctrl-C on the command line) as well as from another thread.
    void cancel() noexcept;
    bool isCancelled() const noexcept { return m_cancelled.load(std::memory_order_relaxed); }
    // A descriptor that turns readable once cancel() was called (and stays so), for a transfer
    // blocked in poll() to wake at once instead of waiting for the server; -1 when none could be made.
    int cancelDescriptor() const noexcept { return m_wake; }

    // Throws TransferCancelled once cancel() was called.
    void checkCancelled() const
    {
        if (isCancelled())
            throw TransferCancelled();
    }
    // Reports the bytes moved, then checks for a cancel.
    void progress(qint64 done, qint64 total) const
    {
        report(done, total);
        checkCancelled();
    }
    // Reports the bytes moved without honouring a cancel: for a transfer that is past the point
    // where stopping would still leave nothing behind.
    void report(qint64 done, qint64 total) const
    {
        if (m_onProgress)
            m_onProgress(done, total);
    }

private:
    ProgressHandler m_onProgress;
    std::atomic<bool> m_cancelled{false};
    int m_wake = -1;
};

// What the user is shown of a TLS server's certificate that did not pass the check.
struct CertificateFacts {
    QString subject;
    QString issuer;
    QDateTime validFrom;
    QDateTime validUntil;
    QString problem; // why the check failed
};

// A server met for the first time (SFTP: a host key found in no known_hosts file), shown to the
// user before anything secret is sent to it.
struct NewHostKey {
    QString host;              // "host" or "[host]:port", as known_hosts writes it
    QString keyType;           // "ssh-ed25519", "ecdsa-sha2-nistp256", ...
    QString sha256Fingerprint; // "SHA256:" + unpadded base64, as ssh-keygen -l prints it
    // Set for a TLS server (FTP) whose certificate did not pass the check; keyType is then
    // "TLS certificate" and the fingerprint the certificate's SHA-256 in hex pairs.
    std::optional<CertificateFacts> certificate = std::nullopt;
};
// Whether to trust and record such a server. Called on the client's worker, so it may wait for
// the user's answer; false ends the connection attempt with an error.
using HostKeyApproval = std::function<bool(const NewHostKey &key)>;
// Told, on the client's worker, that such a server's key was recorded as trusted.
using HostKeyRecorded = std::function<void(const NewHostKey &key)>;

// A question a login puts to the user: an encrypted key's passphrase, or a prompt of the server's
// keyboard-interactive login (a one-time code, a PAM question).
struct LoginQuestion {
    QString title;       // "Passphrase for /home/u/.ssh/id_rsa", "Login to host"
    QString instruction; // the server's words above the prompt; may be empty
    QString prompt;      // "Passphrase:", "Verification code:"
    bool echo = false;   // false: a secret, typed without echo
};
// Asked on the client's worker, so it may wait for the user. nullopt: cancelled, or nobody to ask.
using LoginPrompt = std::function<std::optional<QString>(const LoginQuestion &question)>;

// One connection to a storage site.
//
// Contract: every operation is a plain blocking call that either completes or throws
// (StorageError with the user-facing text, or a platform error whose what() describes it). The
// operations know nothing of the UI thread. Callers run them on the client's own worker, given by
// worker(), and resume on the UI thread (see async/RunOn.h). A client whose connection carries
// state (FTP, SFTP) returns a serial worker of its own, so overlapping operations queue instead of
// interleaving on the wire; object-store clients keep no connection state and may return a shared
// pool. The factory makes a new client per call; connect() is called once, right after. Drop the
// last reference to a client off its own worker: a serial worker's destructor waits for the
// operations queued on it.
class StorageClient {
public:
    virtual ~StorageClient() = default;

    virtual void connect() = 0;
    virtual void disconnect() noexcept = 0; // safe when not connected; errors are swallowed
    // Exactly one level, already in listing order (sortForListing or the client's own rule).
    virtual QList<RemoteItem> list(const QString &path) = 0;
    // The whole remote file replaces `localPath`; on failure or cancel nothing is left at
    // `localPath` that was not there before.
    virtual void download(const QString &remotePath, const QString &localPath, const TransferControl &control) = 0;
    // On failure or cancel no partial object is left behind (best effort on FTP/SFTP, where the
    // partial file is removed after the fact).
    virtual void upload(const QString &localPath, const QString &remotePath, const TransferControl &control) = 0;
    // The same without progress or cancel. Clients bring these into scope with `using`.
    void download(const QString &remotePath, const QString &localPath) { download(remotePath, localPath, TransferControl()); }
    void upload(const QString &localPath, const QString &remotePath) { upload(localPath, remotePath, TransferControl()); }
    // Continues what an earlier, interrupted transfer of the same file left under its temporary
    // name (locally: beside `localPath`; on the server: beside `remotePath`) from its size, then
    // checks and commits as the plain transfer does; with nothing to continue, starts afresh. A kind
    // whose protocol cannot continue starts afresh.
    virtual void resumeDownload(const QString &remotePath, const QString &localPath, const TransferControl &control)
    {
        download(remotePath, localPath, control);
    }
    virtual void resumeUpload(const QString &localPath, const QString &remotePath, const TransferControl &control)
    {
        upload(localPath, remotePath, control);
    }
    virtual void remove(const QString &path, bool isDir) = 0;
    virtual void mkdir(const QString &path) = 0;
    // Gives a file or folder another path on the same site. Whether an existing `to` is replaced
    // differs between servers: callers that must not replace check first.
    virtual void rename(const QString &from, const QString &to) = 0;
    // Sets a file's or folder's permission bits (07777); kinds without permissions refuse.
    virtual void chmod(const QString &path, int mode)
    {
        Q_UNUSED(path);
        Q_UNUSED(mode);
        throw StorageError(QStringLiteral("This kind of site has no permissions to change"));
    }
    // The folder a path names, as the user should read it: a file server's "." (its starting
    // folder) as the absolute path it stands for. Clients whose paths already read well keep them.
    virtual QString absolutePath(const QString &path) { return path; }

    virtual QThreadPool *worker() = 0;

    // How many entries the last list() left out because their names cannot be addressed safely
    // (see isAddressableName); the command line tells the user.
    qsizetype namesLeftOut() const { return m_namesLeftOut.load(std::memory_order_relaxed); }

    // Where downloads record the folders they write temporary files in; set once by the factory,
    // before the first operation. Without it nothing is recorded.
    void recordDownloadFoldersIn(DownloadFolders folders) { m_downloadFolders = std::move(folders); }

protected:
    const DownloadFolders *downloadFolders() const { return m_downloadFolders ? &*m_downloadFolders : nullptr; }

    // Removes those entries from a listing about to be returned and counts them.
    void leaveOutUnaddressable(QList<RemoteItem> &items, NameSeparators separators = NameSeparators::slash)
    {
        m_namesLeftOut.store(items.removeIf([separators](const RemoteItem &item) {
            return !isAddressableName(item.name, separators);
        }), std::memory_order_relaxed);
    }

private:
    std::atomic<qsizetype> m_namesLeftOut{0};
    std::optional<DownloadFolders> m_downloadFolders;
};

} // namespace tesmor

#include "storage/clients/ftp/FtpClient.h"

#include "storage/DisplayName.h"
#include "storage/ReplacingFile.h"
#include "storage/UploadSource.h"
#include "storage/StorageError.h"
#include "storage/clients/ftp/CertificatePins.h"
#include "storage/clients/ftp/FtpListingParser.h"

#include <QFile>
#include <QScopeGuard>
#include <QStringList>

#include <algorithm>

#include <sys/timerfd.h>
#include <unistd.h>

namespace tesmor {

using ftp::Reply;

namespace {

constexpr qsizetype controlReadSize = 64 * 1024;
constexpr qsizetype dataChunkSize = 256 * 1024;

bool isAccepted(const Reply &reply)
{
    return reply.isPreliminary() || reply.isPositive();
}

// A line break inside an argument would end the command early and start another one of the
// sender's choosing on the control connection.
void requireSingleLine(const QString &text)
{
    if (text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')))
        throw StorageError(QStringLiteral("FTP user names, passwords and paths cannot contain line breaks"));
}

// A descriptor that turns readable once `delay` has passed (-1 when none could be made).
class Alarm {
public:
    explicit Alarm(std::chrono::milliseconds delay) : m_fd(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK))
    {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(delay);
        itimerspec when{};
        when.it_value.tv_sec = seconds.count();
        when.it_value.tv_nsec = std::chrono::nanoseconds(delay - seconds).count();
        if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0)
            when.it_value.tv_nsec = 1; // zero would disarm it
        if (m_fd >= 0)
            ::timerfd_settime(m_fd, 0, &when, nullptr);
    }
    Alarm(const Alarm &) = delete;
    Alarm &operator=(const Alarm &) = delete;
    ~Alarm()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int descriptor() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

FtpClient::FtpClient(StorageSite site, FtpTimeouts timeouts, FtpTrust trust)
    : m_site(std::move(site))
    , m_root(ftp::siteRoot(m_site.initialPath))
    , m_timeouts(timeouts)
    , m_trust(std::move(trust))
{
}

FtpClient::~FtpClient() = default;

void FtpClient::connect()
{
    const qint64 port = m_site.port == 0 ? TlsModes::defaultFtpPort(m_site.tls) : m_site.port;
    if (port < 0 || port > 65535)
        throw StorageError(QStringLiteral("Port %1 is not a TCP port (0 to 65535)").arg(m_site.port));
    requireSingleLine(m_site.username);
    requireSingleLine(m_site.secret);

    m_lines.clear();
    m_control = TcpConnection::open(m_site.host, quint16(port), m_timeouts.connect, m_timeouts.idle, m_interrupt);
    if (m_site.tls == TlsMode::implicitTls)
        secureControl();
    readReply(); // the greeting, whatever it says
    if (m_site.tls == TlsMode::explicitTls) {
        // Never a fall back to the clear: the user asked for TLS.
        if (command(QStringLiteral("AUTH TLS")).code != 234)
            throw StorageError(QStringLiteral("The server does not offer TLS"));
        secureControl();
    }
    const Reply user = command(QStringLiteral("USER ") + m_site.username);
    if (user.code == 331) {
        const Reply password = command(QStringLiteral("PASS ") + m_site.secret);
        if (!password.isPositive())
            throw StorageError(password.text);
    } else if (!user.isPositive()) {
        throw StorageError(user.text);
    }
    if (m_site.tls != TlsMode::none) {
        command(QStringLiteral("PBSZ 0"));
        const Reply protect = command(QStringLiteral("PROT P"));
        if (!protect.isPositive())
            throw StorageError(QStringLiteral("The server does not encrypt data connections: ") + protect.text);
    }
    command(QStringLiteral("TYPE I"));
    if (!m_site.initialPath.trimmed().isEmpty())
        command(QStringLiteral("CWD ") + m_root);
}

void FtpClient::secureControl()
{
    // Bytes that came in the clear after the server's yes to AUTH TLS would be read as if they
    // had come through TLS: whoever sits on the way could put words in the server's mouth.
    if (m_lines.hasPendingBytes()) {
        dropControl();
        throw StorageError(QStringLiteral("The server sent more than its answer to AUTH TLS"));
    }
    try {
        if (!m_tls)
            m_tls = std::make_unique<TlsClient>(m_trust.caFile);
        const TlsPeer peer = m_control->startTls(*m_tls, m_site.host);
        checkCertificate(peer);
        m_certificate = peer.certificate.der;
    } catch (...) {
        dropControl();
        throw;
    }
}

void FtpClient::checkCertificate(const TlsPeer &peer)
{
    const QString server = connectionTarget(m_site);
    const QString fingerprint = peer.certificate.sha256Fingerprint;
    const CertificatePins pins(m_trust.pinFile);
    // A server whose certificate the user trusted is held to that one, whatever else vouches for
    // another.
    if (const std::optional<QString> pinned = m_trust.pinFile.isEmpty() ? std::nullopt : pins.find(server)) {
        if (*pinned == fingerprint)
            return;
        throw StorageError(QStringLiteral("The certificate of %1 has changed: the one you trusted has the SHA-256 "
                                          "fingerprint %2, the server now shows %3. Someone may be intercepting "
                                          "the connection.")
                               .arg(server, *pinned, fingerprint));
    }
    if (peer.problem.isEmpty())
        return;
    const ServerCertificate &shown = peer.certificate;
    const NewHostKey key{server, QStringLiteral("TLS certificate"), fingerprint,
                         CertificateFacts{shown.subject, shown.issuer, shown.validFrom, shown.validUntil, peer.problem}};
    if (!m_trust.approve) {
        throw StorageError(QStringLiteral("The certificate of %1 is not trusted: %2 (SHA-256 fingerprint %3)")
                               .arg(server, peer.problem, fingerprint));
    }
    if (!m_trust.approve(key))
        throw StorageError(QStringLiteral("The certificate of %1 was not trusted").arg(server));
    if (!m_trust.pinFile.isEmpty())
        pins.pin(server, fingerprint);
    if (m_trust.recorded)
        m_trust.recorded(key);
}

void FtpClient::secureData(TcpConnection &data)
{
    const TlsPeer peer = data.startTls(*m_tls, m_site.host, &*m_control);
    // Normally the session resumed carries the same certificate; a new handshake must show it too.
    if (peer.certificate.der != m_certificate)
        throw StorageError(QStringLiteral("The data connection showed another certificate than the control connection"));
}

void FtpClient::disconnect() noexcept
{
    if (m_control) {
        try {
            send(QStringLiteral("QUIT"));
        } catch (...) {
            // Leaving anyway: a server that is already gone needs no goodbye.
        }
    }
    dropControl();
}

void FtpClient::connectIfNeeded()
{
    if (!m_control)
        connect();
}

void FtpClient::send(const QString &command)
{
    if (!m_control)
        throw StorageError(QStringLiteral("Not connected"));
    requireSingleLine(command);
    try {
        // Names the server sent in bytes that are not UTF-8 go back as those bytes.
        m_control->writeAll(nameToServer(command) + "\r\n");
    } catch (...) {
        m_control.reset(); // a half-sent command leaves the connection out of step
        throw;
    }
}

void FtpClient::ReplyDeadline::start(std::chrono::milliseconds replyTimeout)
{
    if (!started)
        limit = std::min(limit, Clock::now() + replyTimeout);
    started = true;
}

void FtpClient::dropControl() noexcept
{
    m_control.reset();
    m_lines.clear();
}

QString FtpClient::readLine(ReplyDeadline &deadline)
{
    char buffer[controlReadSize];
    for (;;) {
        std::optional<QByteArray> line;
        try {
            line = m_lines.takeLine();
        } catch (const ftp::ServerSentTooMuch &) {
            dropControl();
            throw;
        }
        if (line)
            return QString::fromUtf8(*line);
        if (!m_control)
            throw StorageError(QStringLiteral("Not connected"));
        // Checked before reading too: bytes that keep arriving never let a read time out.
        const auto tooLate = [&] { return deadline.started && Clock::now() >= deadline.limit; };
        if (tooLate()) {
            dropControl();
            throw StorageError(QStringLiteral("The server took too long to reply"));
        }
        qsizetype received = 0;
        try {
            received = m_control->read(buffer, controlReadSize, deadline.limit);
        } catch (const NetworkTimeout &timeout) {
            // A reply that comes late would be taken for the answer to the next command.
            dropControl();
            if (tooLate())
                throw StorageError(QStringLiteral("The server took too long to reply"));
            throw StorageError(QString::fromStdString(timeout.what()));
        } catch (...) {
            dropControl();
            throw;
        }
        if (received == 0) {
            dropControl();
            throw StorageError(QStringLiteral("Connection closed by server"));
        }
        deadline.start(m_timeouts.reply);
        m_lines.append(QByteArrayView(buffer, received));
    }
}

Reply FtpClient::readReply(Clock::time_point limit)
{
    ReplyDeadline deadline{limit};
    if (m_lines.hasPendingBytes())
        deadline.start(m_timeouts.reply);
    QStringList lines;
    qsizetype bytes = 0;
    for (;;) {
        lines.append(readLine(deadline));
        if (ftp::endsReply(lines.first(), lines.last()))
            return Reply{ftp::replyCode(lines.last()), lines.join(QLatin1Char('\n'))};
        bytes += lines.last().size();
        if (lines.size() >= ftp::maxReplyLines || bytes > ftp::maxReplyBytes) {
            dropControl();
            throw ftp::ServerSentTooMuch("reply");
        }
    }
}

Reply FtpClient::command(const QString &line)
{
    send(line);
    return readReply();
}

void FtpClient::requirePositive(const Reply &reply)
{
    if (!reply.isPositive())
        throw StorageError(reply.text);
}

QString FtpClient::path(const QString &browserPath) const
{
    return ftp::serverPath(browserPath, m_root);
}

TcpConnection FtpClient::enterPassive()
{
    const Reply reply = command(QStringLiteral("PASV"));
    const auto endpoint = reply.code == 227 ? ftp::parsePassiveReply(reply.text) : std::nullopt;
    if (!endpoint)
        throw StorageError(reply.text);
    if (endpoint->port < 0 || endpoint->port > 65535)
        throw StorageError(QStringLiteral("The server offered data port %1, which is not a TCP port").arg(endpoint->port));
    // The reply's host numbers are not used: the data goes to the server we are talking to.
    return m_control->openToPeer(quint16(endpoint->port));
}

std::optional<Reply> FtpClient::transfer(const QString &command, const DataHandler &handle, qint64 restartAt)
{
    TcpConnection data = enterPassive();
    if (restartAt > 0) {
        const Reply restart = this->command(QStringLiteral("REST %1").arg(restartAt));
        if (restart.code != 350)
            throw StorageError(QStringLiteral("The server cannot continue a transfer: %1").arg(restart.text));
    }
    const Reply first = this->command(command);
    if (!isAccepted(first))
        throw StorageError(first.text);
    const auto abandon = [&] {
        // Servers differ in what they answer to a transfer cut short, and some answer only after
        // their own time-out; dropping the control connection is understood by all of them. The
        // next operation connects anew.
        data.close();
        dropControl();
    };
    try {
        if (m_site.tls != TlsMode::none)
            secureData(data);
        handle(data);
    } catch (const TransferCancelled &) {
        abandon();
        throw;
    } catch (const NetworkInterrupted &) {
        abandon();
        throw;
    } catch (const ftp::ServerSentTooMuch &) {
        abandon(); // whatever the server says next is not worth waiting for
        throw;
    } catch (const NetworkError &error) {
        // The data connection broke: the server's completion reply tells why.
        data.close();
        const std::optional<Reply> completion = completionAfterFailure(first);
        if (completion && !completion->isPositive())
            throw StorageError(completion->text);
        // The transport reports a silent peer as its own time-out; to the user it is the server's.
        if (dynamic_cast<const NetworkTimeout *>(&error))
            throw StorageError(QString::fromStdString(error.what()));
        throw;
    } catch (...) {
        // The local side failed (a full disk, an unreadable source): that is the reason to
        // report, not the server's answer to the transfer we cut short.
        data.close();
        completionAfterFailure(first);
        throw;
    }
    // The server's last words on the data connection may hold the session the next one resumes.
    if (data.isEncrypted())
        data.finishTls(Clock::now() + m_timeouts.completionGrace);
    data.close(); // the end of the data connection is the end of an upload
    if (first.isPreliminary())
        return readReply();
    return std::nullopt;
}

std::optional<Reply> FtpClient::completionAfterFailure(const Reply &first)
{
    if (!first.isPreliminary() || !m_control)
        return std::nullopt;
    // Reading it keeps the control connection in step for the next command. A server whose data
    // stalled has most likely stalled altogether: it gets a short grace, not another idle period.
    try {
        return readReply(Clock::now() + m_timeouts.completionGrace);
    } catch (...) {
        return std::nullopt; // no completion either: the transfer's own error is the one to report
    }
}

QList<RemoteItem> FtpClient::readListing(const QString &command, const QString &folder)
{
    ftp::ListingReader reader(folder);
    QByteArray chunk(dataChunkSize, Qt::Uninitialized);
    qint64 bytes = 0;
    qint64 lines = 0;
    qsizetype lineLength = 0; // of the line that is still arriving
    // The completion reply of a listing is not consulted: the data already arrived whole.
    transfer(command, [&](TcpConnection &data) {
        for (;;) {
            const qsizetype received = data.read(chunk.data(), dataChunkSize);
            if (received == 0)
                return;
            const QByteArrayView piece(chunk.constData(), received);
            bytes += received;
            lines += std::count(piece.begin(), piece.end(), '\n');
            if (bytes > ftp::maxListingBytes || lines > ftp::maxListingEntries)
                throw ftp::ServerSentTooMuch("listing");
            const auto lastBreak = std::find_if(piece.rbegin(), piece.rend(), [](char c) { return c == '\n' || c == '\r'; });
            lineLength = lastBreak == piece.rend() ? lineLength + received : lastBreak - piece.rbegin();
            if (lineLength > ftp::maxListingLineBytes)
                throw ftp::ServerSentTooMuch("listing line");
            reader.add(piece);
        }
    });
    return reader.finish();
}

QList<RemoteItem> FtpClient::list(const QString &browserPath)
{
    connectIfNeeded();
    return listFolder(path(browserPath), QStringLiteral("LIST"));
}

QList<RemoteItem> FtpClient::listFolder(const QString &folder, const QString &fallback)
{
    // Without a CWD the server lists its current folder: right only for "/" on a site without a
    // root of its own. Any other folder, "/" under a site root included, needs one there and back.
    const bool changesFolder = !(folder == QLatin1String("/") && m_root == QLatin1String("/"));
    if (changesFolder)
        requirePositive(command(QStringLiteral("CWD ") + folder));
    QList<RemoteItem> items;
    try {
        try {
            items = readListing(QStringLiteral("MLSD"), folder);
        } catch (...) {
            if (!m_control)
                throw; // the control connection is gone: LIST could not fare better
            items = readListing(fallback, folder);
        }
    } catch (...) {
        if (changesFolder && m_control) {
            try {
                command(QStringLiteral("CWD ") + m_root);
            } catch (...) {
                // The listing's own error is the one to report.
            }
        }
        throw;
    }
    if (changesFolder)
        command(QStringLiteral("CWD ") + m_root);
    if (items.size() > ftp::maxListingEntries)
        throw ftp::ServerSentTooMuch("listing");
    // FTP paths are built by joining names with "/", and this client reads "\\" as "/" too.
    leaveOutUnaddressable(items, NameSeparators::slashAndBackslash);
    return items;
}

qint64 FtpClient::remoteSize(const QString &serverPath)
{
    const Reply reply = command(QStringLiteral("SIZE ") + serverPath);
    const QString text = reply.text.mid(4).trimmed();
    const auto size = reply.code == 213 ? ftp::parseDecimal(text) : std::nullopt;
    return size && *size >= 0 ? *size : -1; // SIZE is an extension: unknown is no error
}

template<typename Operation>
auto FtpClient::interruptedBy(int fd, Operation operation)
{
    m_interrupt = fd;
    if (m_control)
        m_control->setInterrupt(fd);
    const auto restore = qScopeGuard([this] {
        m_interrupt = -1;
        if (m_control)
            m_control->setInterrupt(-1);
    });
    return operation();
}

template<typename Operation>
auto FtpClient::interruptible(const TransferControl &control, Operation operation)
{
    try {
        return interruptedBy(control.cancelDescriptor(), [&] {
            connectIfNeeded();
            return operation();
        });
    } catch (const NetworkInterrupted &) {
        dropControl(); // it was cut off mid-reply or mid-transfer
        throw TransferCancelled();
    }
}

void FtpClient::download(const QString &remotePath, const QString &localPath, const TransferControl &control)
{
    download(remotePath, localPath, control, ReplacingFile::Start::fresh);
}

void FtpClient::resumeDownload(const QString &remotePath, const QString &localPath, const TransferControl &control)
{
    download(remotePath, localPath, control, ReplacingFile::Start::continuing);
}

void FtpClient::download(const QString &remotePath, const QString &localPath, const TransferControl &control,
                         ReplacingFile::Start start)
{
    interruptible(control, [&] {
        const QString source = path(remotePath);
        const qint64 total = remoteSize(source);
        ReplacingFile file(localPath, downloadFolders(), start);
        // Kept bytes continue only a file known to be at least as long; anything else starts over.
        if (total < 0 || file.keptBytes() > total)
            file.restart();
        const qint64 offset = file.keptBytes();
        QByteArray buffer(dataChunkSize, Qt::Uninitialized);
        qint64 done = offset;
        control.progress(done, total);
        if (offset < total || total < 0) {
            const auto completion = transfer(QStringLiteral("RETR ") + source, [&](TcpConnection &data) {
                for (;;) {
                    const qsizetype received = data.read(buffer.data(), buffer.size());
                    if (received == 0)
                        return;
                    file.write(buffer.constData(), received);
                    done += received;
                    control.progress(done, total);
                }
            }, offset);
            // A server that aborts a transfer says so only in the completion reply.
            if (completion && !completion->isPositive())
                throw StorageError(completion->text);
        }
        requireWholeDownload(done, total);
        control.checkCancelled(); // a cancel that came with the last bytes still leaves nothing
        file.commit();
    });
}

void FtpClient::upload(const QString &localPath, const QString &remotePath, const TransferControl &control)
{
    upload(localPath, remotePath, control, false);
}

void FtpClient::resumeUpload(const QString &localPath, const QString &remotePath, const TransferControl &control)
{
    upload(localPath, remotePath, control, true);
}

void FtpClient::upload(const QString &localPath, const QString &remotePath, const TransferControl &control, bool continuing)
{
    QFile file;
    openUploadSource(file, localPath);
    const QString target = path(remotePath);
    // The file of the full name is only ever replaced by a whole one: until then the bytes go to
    // a temporary name beside it, which a cancel, failure or kill leaves at worst.
    QString temporary = temporaryUploadPath(target);
    const qint64 total = file.size();
    QByteArray buffer(dataChunkSize, Qt::Uninitialized);
    qint64 done = 0;
    bool accepted = false; // the server took the STOR: a temporary file exists
    if (!continuing)
        control.progress(done, total); // a cancel here comes before anything exists on the server
    try {
        interruptible(control, [&] {
            if (continuing) {
                // "LIST -a": servers that hide dot files in a plain LIST show them so.
                const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
                const QString folder = slash <= 0 ? QStringLiteral("/") : target.left(slash);
                if (const auto kept = keptUpload(listFolder(folder, QStringLiteral("LIST -a")), target, total)) {
                    temporary = kept->path;
                    done = kept->size;
                    accepted = true;
                    if (!file.seek(done))
                        throw cannotRead(localPath, file.errorString());
                }
                control.progress(done, total);
            }
            const QString store = done > 0 ? QStringLiteral("APPE ") : QStringLiteral("STOR ");
            const auto completion = transfer(store + temporary, [&](TcpConnection &data) {
                accepted = true;
                for (;;) {
                    const qint64 read = file.read(buffer.data(), buffer.size());
                    if (read < 0)
                        throw cannotRead(localPath, file.errorString());
                    if (read == 0)
                        return;
                    data.writeAll(buffer.constData(), read);
                    done += read;
                    control.progress(done, total);
                }
            });
            if (completion && !completion->isPositive())
                throw StorageError(completion->text);
            requireWholeUpload(file, total, done, remoteSize(temporary));
            control.checkCancelled();
        });
    } catch (const TransferCancelled &) {
        const Alarm soon(m_timeouts.cleanupAfterCancel);
        if (!discard(temporary, soon.descriptor()) && accepted)
            throw TransferCancelled(QStringLiteral("Cancelled (the partial file could not be removed)"));
        throw;
    } catch (...) {
        discard(temporary);
        throw;
    }
    replace(temporary, target);
}

bool FtpClient::discard(const QString &serverPath, int interrupt) noexcept
{
    try {
        return interruptedBy(interrupt, [&] {
            connectIfNeeded(); // a cancel or a broken transfer dropped the old connection
            return command(QStringLiteral("DELE ") + serverPath).isPositive();
        });
    } catch (...) {
        dropControl();
        return false;
    }
}

Reply FtpClient::renameOnServer(const QString &from, const QString &to)
{
    const Reply ready = command(QStringLiteral("RNFR ") + from);
    if (ready.code != 350)
        return ready;
    return command(QStringLiteral("RNTO ") + to);
}

void FtpClient::replace(const QString &temporary, const QString &target)
{
    const Reply renamed = renameOnServer(temporary, target);
    if (renamed.isPositive())
        return;
    // Some servers refuse to rename onto an existing file. The new version is whole by now, so
    // the old one may go first; when it cannot, the refusal stands and the old file stays.
    if (!command(QStringLiteral("DELE ") + target).isPositive()) {
        discard(temporary);
        throw StorageError(renamed.text);
    }
    const Reply again = renameOnServer(temporary, target);
    if (!again.isPositive()) {
        // The only copy of the new version on the server: leave it for the user to find.
        throw StorageError(QStringLiteral("The upload is complete as %1 but could not take its name: %2")
                               .arg(temporary, again.text));
    }
}

void FtpClient::remove(const QString &remotePath, bool isDir)
{
    connectIfNeeded();
    requirePositive(command((isDir ? QStringLiteral("RMD ") : QStringLiteral("DELE ")) + path(remotePath)));
}

void FtpClient::mkdir(const QString &remotePath)
{
    connectIfNeeded();
    requirePositive(command(QStringLiteral("MKD ") + path(remotePath)));
}

void FtpClient::rename(const QString &from, const QString &to)
{
    connectIfNeeded();
    requirePositive(renameOnServer(path(from), path(to)));
}

void FtpClient::chmod(const QString &remotePath, int mode)
{
    connectIfNeeded();
    requirePositive(command(QStringLiteral("SITE CHMOD %1 ").arg(mode & 07777, 0, 8) + path(remotePath)));
}

} // namespace tesmor

#include "storage/clients/sftp/SftpClient.h"

#include "storage/DisplayName.h"
#include "storage/ReplacingFile.h"
#include "storage/UploadSource.h"
#include "storage/clients/sftp/DirectoryEntry.h"

#include <QDir>
#include <QFile>

#include <csignal>
#include <mutex>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace tesmor {

using namespace sftp;

namespace {

// Permissions asked for on create: the server's umask makes them its defaults (0644, 0755).
constexpr mode_t fileMode = 0666;
constexpr mode_t folderMode = 0777;
// Key files tried when neither the site nor ~/.ssh/config names one, as ssh tries them.
constexpr const char *defaultKeyFiles[] = {"id_ed25519", "id_ecdsa", "id_rsa"};
void setOption(ssh_session session, ssh_options_e option, const void *value)
{
    if (ssh_options_set(session, option, value) < 0)
        throw StorageError(lastError(session));
}

void setTimeout(ssh_session session, std::chrono::milliseconds timeout)
{
    const long seconds = long(timeout.count() / 1000);
    const long microseconds = long(timeout.count() % 1000) * 1000;
    setOption(session, SSH_OPTIONS_TIMEOUT, &seconds);
    setOption(session, SSH_OPTIONS_TIMEOUT_USEC, &microseconds);
}

std::chrono::milliseconds timeLeft(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds(1)); // libssh reads 0 as "no time-out"
}

// The local account's name, for %u and Match localuser of ~/.ssh/config.
QString localUserName()
{
    const passwd *account = ::getpwuid(::getuid());
    return account ? QString::fromLocal8Bit(account->pw_name) : qEnvironmentVariable("USER");
}

// The size of an open file, -1 when the server does not tell.
qint64 openFileSize(sftp_file file)
{
    const AttributesHandle attributes(sftp_fstat(file));
    if (!attributes || !(attributes->flags & SSH_FILEXFER_ATTR_SIZE))
        return -1;
    return qint64(attributes->size);
}

} // namespace

SftpOptions SftpOptions::standard(const QString &dataRoot)
{
    SftpOptions options;
    if (!dataRoot.isEmpty()) // without one, a first contact fails rather than go unrecorded
        options.knownHosts.own = dataRoot + QStringLiteral("/known_hosts");
    // The session's own home, as Qt sees it ($HOME), not the password database's.
    options.home = QDir::homePath();
    options.knownHosts.user = options.home + QStringLiteral("/.ssh/known_hosts");
    options.sshConfig = options.home + QStringLiteral("/.ssh/config");
    return options;
}

QStringList SftpClient::configuredHosts(const SftpOptions &options)
{
    if (options.sshConfig.isEmpty())
        return {};
    try {
        return SshConfig::load(options.sshConfig, options.home).aliases();
    } catch (const StorageError &) {
        return {};
    }
}

SftpClient::SftpClient(StorageSite site, SftpOptions options) : m_site(std::move(site)), m_options(std::move(options))
{
    // libssh writes to the agent's socket with write(2): an agent that went away must fail that
    // login step, not end the whole process with SIGPIPE (OpenSSH's own tools ignore it too).
    static std::once_flag sigpipeIgnored;
    std::call_once(sigpipeIgnored, [] { std::signal(SIGPIPE, SIG_IGN); });
}

SftpClient::~SftpClient()
{
    m_queue.pool()->waitForDone();
    disconnect();
}

QString SftpClient::serverPath(const QString &path) const
{
    const QString normalized = normalizeRemotePath(path);
    if (!normalized.isEmpty())
        return normalized;
    const QString initial = m_site.initialPath.trimmed();
    return initial.isEmpty() ? QStringLiteral(".") : initial;
}

// Where one SSH session goes, after ~/.ssh/config: the host as the user named it (for known_hosts
// and messages) and as it is dialled.
struct SftpClient::Endpoint {
    QString name;     // the host as the site or a ProxyJump line names it
    QString hostName; // what is dialled: the config's HostName, else the name
    QString user;
    quint16 port = 22;
    HostSettings settings;
    bool isSite = false; // the site's own host, not a jump host

    QString label() const { return port == 22 ? hostName : QStringLiteral("%1:%2").arg(hostName).arg(port); }
};

SftpClient::Endpoint SftpClient::endpointOf(const SshConfig &config, const QString &host, const QString &user,
                                            qint64 port) const
{
    if (port < 0 || port > 65535)
        throw StorageError(QStringLiteral("%1 is not a TCP port").arg(port));
    Endpoint endpoint;
    endpoint.name = host;
    endpoint.settings = config.settingsFor(host, user, localUserName());
    endpoint.hostName = endpoint.settings.hostName.isEmpty() ? host : endpoint.settings.hostName;
    endpoint.user = user.isEmpty() ? endpoint.settings.user : user;
    // The site's port stands unless it is the default one and the config names another.
    endpoint.port = quint16((port == 0 || port == 22) && endpoint.settings.port != 0 ? endpoint.settings.port
                                                                                   : (port == 0 ? 22 : port));
    return endpoint;
}

void SftpClient::connect()
{
    disconnect();
    const auto deadline = std::chrono::steady_clock::now() + m_options.connectTimeout;
    // A malformed config fails here, before anything is dialled.
    const SshConfig config = m_options.sshConfig.isEmpty() ? SshConfig() : SshConfig::load(m_options.sshConfig, m_options.home);
    std::vector<Endpoint> chain;
    Endpoint target = endpointOf(config, m_site.host, m_site.username, m_site.port);
    target.isSite = true;
    for (const JumpHop &hop : target.settings.proxyJump)
        chain.push_back(endpointOf(config, hop.host, hop.user, hop.port));
    chain.push_back(target);
    try {
        // Each jump host is reached through the one before, checked and logged in to the same way.
        int socket = -1;
        for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
            m_jumps.emplace_back(openSession(chain[i], socket, deadline), chain[i + 1].hostName, chain[i + 1].port);
            socket = m_jumps.back().takeSocket();
        }
        m_ssh = openSession(target, socket, deadline);
        m_watchdog.arm(ssh_get_fd(m_ssh.get()), timeLeft(deadline));
        SftpHandle sftp(sftp_new(m_ssh.get()));
        if (!sftp || sftp_init(sftp.get()) < 0)
            throw StorageError(lastError(m_ssh.get()));
        m_sftp = std::move(sftp);
    } catch (...) {
        const bool timedOut = m_watchdog.disarm();
        m_ssh.reset(); // closes the socket without a word: a server with a changed key hears nothing more
        m_jumps.clear();
        if (timedOut)
            throw StorageError(noAnswerFor(m_options.connectTimeout));
        throw;
    }
    if (m_watchdog.disarm()) { // it fired as the last answer came: the socket is shut
        disconnect();
        throw StorageError(noAnswerFor(m_options.connectTimeout));
    }
    setTimeout(m_ssh.get(), m_options.operationTimeout);
}

SessionHandle SftpClient::openSession(const Endpoint &endpoint, int socket, std::chrono::steady_clock::time_point deadline)
{
    SessionHandle ssh(ssh_new());
    if (!ssh) {
        if (socket >= 0)
            ::close(socket);
        throw StorageError(QStringLiteral("Cannot start an SSH session"));
    }
    ssh_session session = ssh.get();
    if (socket >= 0) {
        socket_t fd = socket;
        setOption(session, SSH_OPTIONS_FD, &fd); // the session closes it
    }
    const unsigned int portNumber = endpoint.port;
    const bool readConfigFiles = false; // read here instead, with $HOME and every option checked
    const int strictHostKeyCheck = 1;
    // Read requests are small packets sent while answers are still arriving: Nagle's algorithm
    // would hold each one back for an acknowledgement.
    const int noDelay = 1;
    setOption(session, SSH_OPTIONS_PROCESS_CONFIG, &readConfigFiles);
    if (!m_options.home.isEmpty())
        setOption(session, SSH_OPTIONS_SSH_DIR, QFile::encodeName(m_options.home + QStringLiteral("/.ssh")).constData());
    setOption(session, SSH_OPTIONS_HOST, endpoint.hostName.toUtf8().constData());
    setOption(session, SSH_OPTIONS_PORT, &portNumber);
    if (!endpoint.user.isEmpty())
        setOption(session, SSH_OPTIONS_USER, endpoint.user.toUtf8().constData());
    const KnownHostsFiles knownHosts = knownHostsFor(endpoint);
    if (!knownHosts.own.isEmpty())
        setOption(session, SSH_OPTIONS_KNOWNHOSTS, QFile::encodeName(knownHosts.own).constData());
    setOption(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, QFile::encodeName(knownHosts.user).constData());
    setOption(session, SSH_OPTIONS_STRICTHOSTKEYCHECK, &strictHostKeyCheck);
    setOption(session, SSH_OPTIONS_NODELAY, &noDelay);
    setTimeout(session, timeLeft(deadline));
    if (ssh_connect(session) != SSH_OK)
        throw StorageError(QStringLiteral("%1: %2").arg(endpoint.label(), lastError(session)));
    // Until the socket exists, libssh's own time-out holds; from then on the watchdog does too.
    m_watchdog.arm(ssh_get_fd(session), timeLeft(deadline));
    try {
        checkHostKey(session, knownHosts, endpoint.label(), firstContact(endpoint, session, deadline));
        sftp::logIn(session, loginMethods(endpoint));
    } catch (...) {
        if (m_watchdog.disarm())
            throw StorageError(noAnswerFor(m_options.connectTimeout));
        throw;
    }
    if (m_watchdog.disarm())
        throw StorageError(noAnswerFor(m_options.connectTimeout));
    return ssh;
}

KnownHostsFiles SftpClient::knownHostsFor(const Endpoint &endpoint) const
{
    KnownHostsFiles files = m_options.knownHosts;
    if (!endpoint.settings.userKnownHostsFiles.isEmpty())
        files.user = endpoint.settings.userKnownHostsFiles.first();
    return files;
}

FirstContact SftpClient::firstContact(const Endpoint &endpoint, ssh_session session,
                                      std::chrono::steady_clock::time_point deadline)
{
    FirstContact contact;
    contact.host = endpoint.port == 22 ? endpoint.hostName : QStringLiteral("[%1]:%2").arg(endpoint.hostName).arg(endpoint.port);
    contact.recorded = m_options.newHostKeyRecorded;
    if (endpoint.settings.strictHostKeyChecking.value_or(false)) {
        contact.approve = [&endpoint](const NewHostKey &) -> bool {
            throw StorageError(QStringLiteral("No host key of %1 is known, and ~/.ssh/config asks for StrictHostKeyChecking: "
                                              "Tesmor did not log in.")
                                   .arg(endpoint.label()));
        };
    } else if (m_options.approveNewHostKey) {
        contact.approve = [this, session, deadline](const NewHostKey &key) {
            // The user may take longer to answer than the server is given: no watchdog meanwhile.
            if (m_watchdog.disarm())
                throw StorageError(noAnswerFor(m_options.connectTimeout));
            const bool trusted = m_options.approveNewHostKey(key);
            m_watchdog.arm(ssh_get_fd(session), std::max(timeLeft(deadline), m_options.connectTimeout));
            return trusted;
        };
    }
    return contact;
}

LoginMethods SftpClient::loginMethods(const Endpoint &endpoint) const
{
    LoginMethods methods;
    methods.user = endpoint.user;
    methods.host = endpoint.label();
    methods.useAgent = !endpoint.settings.identitiesOnly;
    methods.ask = m_options.askLogin;
    // The site's password and key are for the site's host, never for a jump host on the way.
    if (endpoint.isSite)
        methods.password = m_site.secret;
    if (endpoint.isSite && !m_site.keyFile.trimmed().isEmpty()) {
        methods.requiredKeyFile = expandHome(m_site.keyFile.trimmed(), m_options.home);
        methods.keyFiles = {methods.requiredKeyFile};
    } else if (!endpoint.settings.identityFiles.isEmpty()) {
        methods.keyFiles = endpoint.settings.identityFiles;
    } else if (!m_options.home.isEmpty()) {
        for (const char *name : defaultKeyFiles)
            methods.keyFiles.append(m_options.home + QStringLiteral("/.ssh/") + QLatin1String(name));
    }
    return methods;
}

void SftpClient::disconnect() noexcept
{
    m_watchdog.disarm(); // it must not shut a socket number that closing frees for reuse
    m_sftp.reset(); // before the session: it closes its channel through it
    if (m_ssh)
        ssh_disconnect(m_ssh.get());
    m_ssh.reset();
    while (!m_jumps.empty()) // the last hop first: each runs over the one before
        m_jumps.pop_back();
}

template<typename Operation>
auto SftpClient::connected(Operation operation, const TransferControl *control)
{
    if (!m_sftp)
        connect();
    m_watchdog.arm(ssh_get_fd(m_ssh.get()), m_options.operationTimeout, control ? control->cancelDescriptor() : -1);
    const auto succeeded = [this] {
        if (m_watchdog.disarm()) // it fired as the last answer came: the socket is shut
            disconnect();
    };
    try {
        if constexpr (std::is_void_v<decltype(operation())>) {
            operation();
            succeeded();
        } else {
            auto result = operation();
            succeeded();
            return result;
        }
    } catch (const StorageError &error) {
        const bool timedOut = m_watchdog.disarm();
        if (timedOut || dynamic_cast<const LinkFailure *>(&error) || ssh_is_connected(m_ssh.get()) == 0)
            disconnect(); // the next operation connects anew
        if (timedOut)
            throw LinkFailure(noAnswerFor(m_options.operationTimeout));
        throw;
    } catch (...) {
        if (m_watchdog.disarm())
            disconnect();
        throw;
    }
}

QList<RemoteItem> SftpClient::list(const QString &path)
{
    return connected([&] {
        const QString listed = serverPath(path);
        const DirHandle dir(sftp_opendir(m_sftp.get(), nameToServer(listed).constData()));
        if (!dir)
            throwSessionError(m_ssh.get());
        QList<RemoteItem> items;
        while (const AttributesHandle entry{sftp_readdir(m_sftp.get(), dir.get())}) {
            m_watchdog.progress();
            const QByteArray name(entry->name);
            if (name != "." && name != "..")
                items.append(remoteItemOf(*entry, listed));
        }
        if (!sftp_dir_eof(dir.get()))
            throwSessionError(m_ssh.get());
        leaveOutUnaddressable(items);
        sortForListing(items);
        return items;
    });
}

void SftpClient::download(const QString &remotePath, const QString &localPath, const TransferControl &control)
{
    download(remotePath, localPath, control, ReplacingFile::Start::fresh);
}

void SftpClient::resumeDownload(const QString &remotePath, const QString &localPath, const TransferControl &control)
{
    download(remotePath, localPath, control, ReplacingFile::Start::continuing);
}

void SftpClient::download(const QString &remotePath, const QString &localPath, const TransferControl &control,
                          ReplacingFile::Start start)
{
    cancellable(control, [&] {
        connected([&] {
            const FileHandle file(sftp_open(m_sftp.get(), nameToServer(serverPath(remotePath)).constData(), O_RDONLY, 0));
            if (!file)
                throwSessionError(m_ssh.get());
            const qint64 total = openFileSize(file.get());
            // The bytes go to a temporary file beside the target, which replaces it only when whole.
            ReplacingFile target(localPath, downloadFolders(), start);
            // Kept bytes continue only a file known to be at least as long; anything else starts over.
            if (total < 0 || target.keptBytes() > total)
                target.restart();
            const qint64 offset = target.keptBytes();
            qint64 held = offset;
            control.progress(held, total);
            readWholeFile(file.get(), target.device(), pipeline(), m_watchdog, [&](qint64 done) {
                held = offset + done;
                control.progress(held, total);
            }, quint64(offset));
            requireWholeDownload(held, total);
            control.checkCancelled(); // a cancel that came with the last bytes still leaves nothing
            target.commit();
        }, &control);
    });
}

void SftpClient::upload(const QString &localPath, const QString &remotePath, const TransferControl &control)
{
    upload(localPath, remotePath, control, false);
}

void SftpClient::resumeUpload(const QString &localPath, const QString &remotePath, const TransferControl &control)
{
    upload(localPath, remotePath, control, true);
}

void SftpClient::upload(const QString &localPath, const QString &remotePath, const TransferControl &control, bool continuing)
{
    // An unreadable local file fails before anything is opened on the server.
    QFile source;
    openUploadSource(source, localPath);
    const qint64 total = source.size();
    const QString target = serverPath(remotePath);
    // The file of the full name is only ever replaced by a whole one: until then the bytes go to
    // a temporary name beside it, which a cancel, failure or kill leaves at worst.
    QByteArray temporary = nameToServer(temporaryUploadPath(target));
    qint64 offset = 0;
    if (continuing) {
        const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
        const QString folder = slash < 0 ? QString() : slash == 0 ? QStringLiteral("/") : target.left(slash);
        if (const auto kept = keptUpload(list(folder), target, total)) {
            temporary = nameToServer(kept->path);
            offset = kept->size;
            if (!source.seek(offset))
                throw cannotRead(localPath, source.errorString());
        }
    }
    control.progress(offset, total); // a cancel here comes before anything new exists on the server
    bool opened = offset > 0;
    try {
        cancellable(control, [&] {
            connected([&] {
                // The new version keeps the permissions of the file it replaces.
                mode_t mode = fileMode;
                if (const AttributesHandle old{sftp_stat(m_sftp.get(), nameToServer(target).constData())};
                    old && (old->flags & SSH_FILEXFER_ATTR_PERMISSIONS))
                    mode = old->permissions & 07777;
                const int flags = offset > 0 ? O_WRONLY : O_WRONLY | O_CREAT | O_EXCL;
                FileHandle file(sftp_open(m_sftp.get(), temporary.constData(), flags, mode));
                if (!file)
                    throwSessionError(m_ssh.get());
                opened = true;
                qint64 sent = offset;
                writeWholeFile(file.get(), source, pipeline(), m_watchdog, [&](qint64 done) {
                    sent = offset + done;
                    control.progress(sent, total);
                }, quint64(offset));
                const qint64 stored = openFileSize(file.get());
                if (sftp_close(file.release()) < 0) // the server may report a failed write only here
                    throwSessionError(m_ssh.get());
                requireWholeUpload(source, total, sent, stored);
                control.checkCancelled();
            }, &control);
        });
    } catch (const TransferCancelled &) {
        if (opened && !discard(temporary))
            throw TransferCancelled(QStringLiteral("Cancelled (the partial file could not be removed)"));
        throw;
    } catch (...) {
        if (opened)
            discard(temporary);
        throw;
    }
    connected([&] { replace(temporary, nameToServer(target)); });
}

bool SftpClient::discard(const QByteArray &path) noexcept
{
    // After a cut link the partial file stays: a server that stalled would hold the cancel up.
    if (!m_sftp)
        return false;
    try {
        return connected([&] { return sftp_unlink(m_sftp.get(), path.constData()) == 0; });
    } catch (...) {
        return false;
    }
}

void SftpClient::replace(const QByteArray &temporary, const QByteArray &target)
{
    if (sftp_rename(m_sftp.get(), temporary.constData(), target.constData()) == 0)
        return;
    // The protocol's rename refuses an existing name (OpenSSH's does). The new version is whole
    // by now, so the old one may go first; when it cannot, the refusal stands and the old stays.
    const QString refusal = lastError(m_ssh.get());
    if (ssh_get_error_code(m_ssh.get()) != SSH_REQUEST_DENIED)
        throwSessionError(m_ssh.get());
    if (sftp_unlink(m_sftp.get(), target.constData()) < 0) {
        sftp_unlink(m_sftp.get(), temporary.constData());
        throw StorageError(refusal);
    }
    if (sftp_rename(m_sftp.get(), temporary.constData(), target.constData()) < 0) {
        // The only copy of the new version on the server: leave it for the user to find.
        throw StorageError(QStringLiteral("The upload is complete as %1 but could not take its name: %2")
                               .arg(displayName(nameFromServer(temporary)), lastError(m_ssh.get())));
    }
}

template<typename Operation>
void SftpClient::cancellable(const TransferControl &control, Operation operation)
{
    try {
        operation();
    } catch (const TransferCancelled &) {
        throw;
    } catch (...) {
        // A cancel that had to cut the link shows as a broken link; it was the user's doing.
        if (control.isCancelled())
            throw TransferCancelled();
        throw;
    }
}

void SftpClient::remove(const QString &path, bool isDir)
{
    connected([&] {
        const QByteArray target = nameToServer(serverPath(path));
        const int result = isDir ? sftp_rmdir(m_sftp.get(), target.constData())
                                 : sftp_unlink(m_sftp.get(), target.constData());
        if (result < 0)
            throwSessionError(m_ssh.get());
    });
}

void SftpClient::mkdir(const QString &path)
{
    connected([&] {
        if (sftp_mkdir(m_sftp.get(), nameToServer(serverPath(path)).constData(), folderMode) < 0)
            throwSessionError(m_ssh.get());
    });
}

void SftpClient::rename(const QString &from, const QString &to)
{
    connected([&] {
        if (sftp_rename(m_sftp.get(), nameToServer(serverPath(from)).constData(), nameToServer(serverPath(to)).constData()) < 0)
            throwSessionError(m_ssh.get());
    });
}

void SftpClient::chmod(const QString &path, int mode)
{
    connected([&] {
        if (sftp_chmod(m_sftp.get(), nameToServer(serverPath(path)).constData(), mode_t(mode & 07777)) < 0)
            throwSessionError(m_ssh.get());
    });
}

QString SftpClient::absolutePath(const QString &path)
{
    return connected([&] {
        char *resolved = sftp_canonicalize_path(m_sftp.get(), serverPath(path).toUtf8().constData());
        if (!resolved)
            throwSessionError(m_ssh.get());
        const QString absolute = QString::fromUtf8(resolved);
        ssh_string_free_char(resolved);
        return absolute;
    });
}

Pipeline SftpClient::pipeline() const
{
    return {m_options.chunkSize, m_options.requestsInFlight, m_options.operationTimeout};
}

} // namespace tesmor

#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tesmor::sftp {

// One hop of a ProxyJump line: [user@]host[:port]; port 0 means "as the config says, else 22".
struct JumpHop {
    QString host;
    QString user;
    qint64 port = 0;
    bool operator==(const JumpHop &) const = default;
};

// What an OpenSSH client configuration says about one host: the first value of each option wins,
// IdentityFile lines add up. Paths have "~" and the % tokens expanded.
struct HostSettings {
    QString hostName; // HostName; empty: the host as given
    QString user;
    qint64 port = 0; // 0: not set
    QStringList identityFiles;
    bool identitiesOnly = false;
    QList<JumpHop> proxyJump; // empty: direct
    QStringList userKnownHostsFiles;
    std::optional<bool> strictHostKeyChecking; // true: "yes" (an unknown host is refused)
};

// `path` with a leading "~" standing for `home`.
QString expandHome(const QString &path, const QString &home);

// The user's ~/.ssh/config as OpenSSH reads it, for the options Tesmor honours: Host and Match
// blocks, Include (relative to ~/.ssh, with wildcards), HostName, User, Port, IdentityFile,
// IdentitiesOnly, ProxyJump, UserKnownHostsFile and StrictHostKeyChecking. Other options are
// skipped. The whole file and what it includes is read before anything is applied, so a
// malformed line fails the load (a StorageError naming the file and line) and nothing applies.
class SshConfig {
public:
    // A missing file is an empty configuration. `home` stands for "~" and %d.
    static SshConfig load(const QString &file, const QString &home);

    SshConfig();
    ~SshConfig();
    SshConfig(SshConfig &&) noexcept;
    SshConfig &operator=(SshConfig &&) noexcept;

    // The settings for `host` as the user named it (an alias or a name), logging in as
    // `remoteUser` (may be empty) from the local account `localUser`.
    HostSettings settingsFor(const QString &host, const QString &remoteUser, const QString &localUser) const;
    // Names of Host lines without wildcards or negation, in file order, each once: the aliases
    // a host field can offer.
    QStringList aliases() const;

    struct Node;

private:
    std::unique_ptr<Node> m_root;
    QString m_home;
};

} // namespace tesmor::sftp

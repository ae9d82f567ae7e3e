#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tesmor {

enum class StorageKind { wasabi, s3, azure, ftp, sftp };

namespace StorageKinds {
inline constexpr StorageKind all[] = {StorageKind::wasabi, StorageKind::s3, StorageKind::azure, StorageKind::ftp,
                                      StorageKind::sftp};
QString rawValue(StorageKind kind);
std::optional<StorageKind> fromRawValue(const QString &raw);
QString title(StorageKind kind);
} // namespace StorageKinds

// How an FTP site protects its connections: "explicit" (AUTH TLS on the control connection, then
// every data connection), "implicit" (TLS from the first byte, port 990) or "none".
enum class TlsMode { none, explicitTls, implicitTls };

namespace TlsModes {
QString rawValue(TlsMode mode);
std::optional<TlsMode> fromRawValue(const QString &raw);
// The FTP port a mode uses when the site names none: 21, or 990 for implicit TLS.
qint64 defaultFtpPort(TlsMode mode);
} // namespace TlsModes

// Provider endpoints used for blank sites and by the object-store clients.
namespace Endpoints {
inline const QString amazonGlobal = QStringLiteral("s3.amazonaws.com");
QString amazonRegional(const QString &region); // s3.<region>.amazonaws.com
QString wasabiRegional(const QString &region); // s3.<region>.wasabisys.com
inline const QString azureBlobDomain = QStringLiteral("blob.core.windows.net");
} // namespace Endpoints

struct StorageSite {
    QUuid id;
    QString name;
    StorageKind kind = StorageKind::ftp;
    QString host;
    qint64 port = 0;
    QString username;
    QString secret;
    QString region;
    QString bucket;
    QString initialPath;
    // Where the site's files can be read over the web ("https://cdn.example.com/shots/"): a
    // file's link is this base and the file's path below the starting folder. Empty: none.
    QString publicURL;
    // FTP only. New FTP sites use explicit TLS; a site stored without the member is "none", as it
    // was written before TLS existed.
    TlsMode tls = TlsMode::none;
    // SFTP: the private key to log in with ("~" is the home folder). Empty: the keys that
    // ~/.ssh/config names for the host, else OpenSSH's default key files.
    QString keyFile;

    static StorageSite blank(StorageKind kind);

    QJsonObject toJson() const;
    // Throws StorageError when a member is missing, of the wrong type, or the kind or id is invalid.
    // "publicURL", "tls" and "keyFile" are optional (sites saved before they existed have none).
    static StorageSite fromJson(const QJsonObject &object);
    // A site as a person writes it: only "kind" is needed; a missing id gets a new one, other
    // missing members take the values of blank(kind) (an S3 or Wasabi region without a host
    // gives that region's endpoint), and port 0 means the kind's own port.
    // Throws StorageError for a member of the wrong type, an unknown kind, an id that is not a
    // UUID, a port outside 1…65535, a "tls" other than explicit, implicit or none, an FTP or SFTP site without a host, or a "publicURL" that is
    // not a base for links (isPublicUrlBase).
    static StorageSite fromPartialJson(const QJsonObject &object);

    bool operator==(const StorageSite &) const = default;
};

struct RemoteItem {
    QString name;
    QString path;
    bool isDir = false;
    qint64 size = 0;
    std::optional<QDateTime> modified;
    // Permission bits (07777) as a file server lists them; -1 where it tells none (object stores).
    int mode = -1;

    QString id() const { return isDir ? path + QLatin1Char('/') : path; }
    bool operator==(const RemoteItem &) const = default;
};

struct LocalItem {
    QString name;
    QString path; // absolute file-system path
    bool isDir = false;
    qint64 size = 0;
    std::optional<QDateTime> modified;

    QString id() const { return path; }
    bool operator==(const LocalItem &) const = default;
};

enum class TransferKind { upload, download };

struct TransferJob {
    QUuid id;
    TransferKind kind = TransferKind::upload;
    QString name;
    QString status;
    bool done = false;
    bool failed = false;

    bool operator==(const TransferJob &) const = default;
};

// Where an object store (HTTPS) is reached: `host` as it is when it names a port of its own
// ("s3.localhost:9000", "[::1]:9000"), else with ":port" added for a port other than 0 and 443.
QString objectStoreAuthority(const QString &host, qint64 port);
// What a site connects to, as "host:port": the object stores' authority with its port (443 when
// none is named), FTP's and SFTP's host with the port, 0 meaning the kind's default.
QString connectionTarget(const StorageSite &site);

// Every backslash becomes "/", runs of "/" collapse to one, one final "/" is dropped when the
// path is longer than one character.
QString normalizeRemotePath(QString path);

// What separates folders in a client's paths, besides "/".
enum class NameSeparators { slash, slashAndBackslash };

// Whether a server's name for an entry can stand as one segment of a path: not empty, not "." or
// "..", and without a separator or NUL. Any other name would address another entry, or none.
bool isAddressableName(const QString &name, NameSeparators separators = NameSeparators::slash);

// Whether `text` can be the base of a site's public links: an absolute http:// or https:// address
// with a host, and without query, fragment, white space or control characters (a file's path is
// appended to it).
bool isPublicUrlBase(const QString &text);

// Permission bits as "ls -l" writes them after the type: "rwxr-x---", with s/S and t/T for the
// set-id and sticky bits. Empty for -1.
QString permissionText(int mode);
// The bits of such a text, with or without the leading type character ("drwxr-xr-x") and an
// ACL mark after it ("+"); -1 for any other text.
int permissionBits(QStringView text);

// Listing order: folders before files, then names ascending, locale-aware and case-insensitive;
// stable for equal names.
void sortForListing(QList<RemoteItem> &items);

} // namespace tesmor

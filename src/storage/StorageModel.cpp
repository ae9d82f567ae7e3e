/*
 * Turns storage sites to and from JSON and supplies the small shared rules the clients build on:
 * kind and TLS names, default ports and endpoints, the host:port a site connects to, path and name
 * checks, Unix permission text, and the listing sort. fromJson reads the stored form strictly,
 * every member present, while fromPartialJson reads hand-written sites, starting from blank(kind)
 * and overriding only what the object gives. The two permission functions share one table of mode
 * bits. sortForListing feeds precomputed keys to a stable sort that then permutes the list in
 * place.
 */
#include "storage/StorageModel.h"

#include "storage/StorageError.h"

#include <QCollator>
#include <QJsonValue>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tesmor {

// These are the stored names: fromRawValue, fromJson and fromPartialJson's error list all match
// against them, so changing one makes sites already saved with the old text fail to load.
QString StorageKinds::rawValue(StorageKind kind)
{
    switch (kind) {
    case StorageKind::wasabi:
        return QStringLiteral("wasabi");
    case StorageKind::s3:
        return QStringLiteral("s3");
    case StorageKind::azure:
        return QStringLiteral("azure");
    case StorageKind::ftp:
        return QStringLiteral("ftp");
    case StorageKind::sftp:
        return QStringLiteral("sftp");
    }
    // Only reached for a value outside the enum's cases.
    return {};
}

// A linear search comparing exact, case-sensitive text, so "S3" is not found.
std::optional<StorageKind> StorageKinds::fromRawValue(const QString &raw)
{
    for (StorageKind kind : all) {
        if (rawValue(kind) == raw)
            return kind;
    }
    return std::nullopt;
}

QString StorageKinds::title(StorageKind kind)
{
    switch (kind) {
    case StorageKind::wasabi:
        return QStringLiteral("Wasabi");
    case StorageKind::s3:
        return QStringLiteral("Amazon S3");
    case StorageKind::azure:
        return QStringLiteral("Azure Blob");
    case StorageKind::ftp:
        return QStringLiteral("FTP");
    case StorageKind::sftp:
        return QStringLiteral("SFTP / SSH");
    }
    return {};
}

QString Endpoints::amazonRegional(const QString &region)
{
    return QStringLiteral("s3.%1.amazonaws.com").arg(region);
}

QString Endpoints::wasabiRegional(const QString &region)
{
    return QStringLiteral("s3.%1.wasabisys.com").arg(region);
}

// none falls out of the switch to the shared return, so any value other than the two TLS modes
// also writes "none".
QString TlsModes::rawValue(TlsMode mode)
{
    switch (mode) {
    case TlsMode::explicitTls:
        return QStringLiteral("explicit");
    case TlsMode::implicitTls:
        return QStringLiteral("implicit");
    case TlsMode::none:
        break;
    }
    return QStringLiteral("none");
}

std::optional<TlsMode> TlsModes::fromRawValue(const QString &raw)
{
    for (TlsMode mode : {TlsMode::explicitTls, TlsMode::implicitTls, TlsMode::none}) {
        if (rawValue(mode) == raw)
            return mode;
    }
    return std::nullopt;
}

qint64 TlsModes::defaultFtpPort(TlsMode mode)
{
    // Only implicit TLS moves the port; explicit TLS starts plain on 21 and upgrades there.
    return mode == TlsMode::implicitTls ? 990 : 21;
}

// Each new site gets a fresh random id and the kind's title as its name; fromPartialJson starts
// every site from here before applying the object's members.
StorageSite StorageSite::blank(StorageKind kind)
{
    StorageSite site;
    site.id = QUuid::createUuid();
    site.kind = kind;
    site.name = StorageKinds::title(kind);
    switch (kind) {
    case StorageKind::wasabi:
        // Wasabi's host is derived from its region through wasabiRegional, so the default host and
        // region agree.
        site.region = QStringLiteral("ca-central-1");
        site.host = Endpoints::wasabiRegional(site.region);
        site.port = 443;
        break;
    case StorageKind::s3:
        site.region = QStringLiteral("us-east-1");
        // S3 starts on the global endpoint; in fromPartialJson a region given without a host
        // switches it to that region's endpoint.
        site.host = Endpoints::amazonGlobal;
        site.port = 443;
        break;
    case StorageKind::azure:
        // Azure keeps only the domain here; AzureClient puts the account name in front of it.
        site.host = Endpoints::azureBlobDomain;
        site.port = 443;
        break;
    case StorageKind::ftp:
        // FTP and SFTP get no default host; fromPartialJson refuses either kind when it is still
        // without one.
        site.tls = TlsMode::explicitTls;
        site.port = TlsModes::defaultFtpPort(site.tls);
        break;
    case StorageKind::sftp:
        site.port = 22;
        break;
    }
    return site;
}

QJsonObject StorageSite::toJson() const
{
    // The id is written without braces and upper-cased, 36 characters, the only length parsedId
    // accepts when it is read back.
    QJsonObject object{
        {QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper()},
        {QStringLiteral("name"), name},
        {QStringLiteral("kind"), StorageKinds::rawValue(kind)},
        {QStringLiteral("host"), host},
        {QStringLiteral("port"), port},
        {QStringLiteral("username"), username},
        {QStringLiteral("secret"), secret},
        {QStringLiteral("region"), region},
        {QStringLiteral("bucket"), bucket},
        {QStringLiteral("initialPath"), initialPath},
    };
    // Written only when set, so sites without one keep the form older versions read and wrote.
    if (!publicURL.isEmpty())
        object.insert(QStringLiteral("publicURL"), publicURL);
    // Always for FTP: a site read without it would otherwise take the reader's default.
    if (kind == StorageKind::ftp || tls != TlsMode::none)
        object.insert(QStringLiteral("tls"), TlsModes::rawValue(tls));
    // keyFile, like publicURL, is left out when empty; both readers take a missing one as empty.
    if (!keyFile.isEmpty())
        object.insert(QStringLiteral("keyFile"), keyFile);
    return object;
}

namespace {

// A member that is present but of another type (a number, null) throws just as an absent one does;
// callers that allow absence check contains first, as optionalString does.
QString requiredString(const QJsonObject &object, const char *member)
{
    const QJsonValue value = object.value(QLatin1String(member));
    if (!value.isString())
        throw StorageError(QStringLiteral("Site member \"%1\" is missing or not a string").arg(QLatin1String(member)));
    return value.toString();
}

// The member's text when present; `fallback` when absent.
QString optionalString(const QJsonObject &object, const char *member, const QString &fallback)
{
    // Only absence falls back: a present member must still be a string, or requiredString throws.
    return object.contains(QLatin1String(member)) ? requiredString(object, member) : fallback;
}

QUuid parsedId(const QString &idText)
{
    const QUuid id = QUuid::fromString(idText);
    // QUuid::fromString also accepts braced text; the length check keeps only the bare
    // 36-character form, so "{…}" at 38 characters is refused.
    if (id.isNull() || idText.size() != 36)
        throw StorageError(QStringLiteral("Site id \"%1\" is not a UUID").arg(idText));
    return id;
}

// An integral port number, or nullopt when the member is missing or not an integer.
std::optional<qint64> integerMember(const QJsonObject &object, const char *member)
{
    const QJsonValue value = object.value(QLatin1String(member));
    // Checked as a double first: converting one outside qint64's range would be undefined.
    const double number = value.toDouble(0.5);
    // !(abs < 9.0e18) is also true for NaN and infinity, so those are refused as well; 21 passes,
    // 21.5 fails the trunc test, 1e19 fails the range test.
    if (!value.isDouble() || !(std::abs(number) < 9.0e18) || std::trunc(number) != number)
        return std::nullopt;
    return value.toInteger();
}

// The "tls" member, `fallback` when absent.
TlsMode tlsMember(const QJsonObject &object, TlsMode fallback)
{
    if (!object.contains(QLatin1String("tls")))
        return fallback;
    const QString text = requiredString(object, "tls");
    const std::optional<TlsMode> mode = TlsModes::fromRawValue(text);
    if (!mode)
        throw StorageError(QStringLiteral("Site member \"tls\" is \"%1\" (one of: explicit, implicit, none)").arg(text));
    return *mode;
}

} // namespace

// Order matters here. tls is read before the port, so an FTP site's default port follows it. The
// region rule runs after host was taken from the object. An explicit port comes last and overrides
// both.
StorageSite StorageSite::fromPartialJson(const QJsonObject &object)
{
    // "kind" is the only member required; every other member defaults to blank(kind).
    const QString kindText = requiredString(object, "kind");
    const auto kind = StorageKinds::fromRawValue(kindText);
    if (!kind) {
        QStringList known;
        for (StorageKind each : StorageKinds::all)
            known.append(StorageKinds::rawValue(each));
        throw StorageError(QStringLiteral("Unknown site kind \"%1\" (one of: %2)").arg(kindText, known.join(QStringLiteral(", "))));
    }
    // The new random id from blank stays unless the object names one.
    StorageSite site = blank(*kind);
    if (object.contains(QLatin1String("id")))
        site.id = parsedId(requiredString(object, "id"));
    site.name = optionalString(object, "name", site.name);
    site.host = optionalString(object, "host", site.host).trimmed();
    site.username = optionalString(object, "username", site.username);
    site.secret = optionalString(object, "secret", site.secret);
    site.region = optionalString(object, "region", site.region);
    site.bucket = optionalString(object, "bucket", site.bucket);
    site.initialPath = optionalString(object, "initialPath", site.initialPath);
    // publicURL is trimmed before the check, so surrounding spaces do not fail isPublicUrlBase,
    // which refuses any white space.
    site.publicURL = optionalString(object, "publicURL", QString()).trimmed();
    if (!site.publicURL.isEmpty() && !isPublicUrlBase(site.publicURL))
        throw StorageError(QStringLiteral("Site member \"publicURL\" is not an http:// or https:// address without ? or #"));
    site.tls = tlsMember(object, site.tls);
    // FTP's default port is recomputed from the chosen mode: {"kind":"ftp","tls":"implicit"} gets
    // 990, not the 21 that blank gave it with explicit TLS.
    site.port = site.kind == StorageKind::ftp ? TlsModes::defaultFtpPort(site.tls) : site.port;
    site.keyFile = optionalString(object, "keyFile", QString()).trimmed();
    // A region without a host means that region's endpoint, not the blank site's.
    if (object.contains(QLatin1String("region")) && !object.contains(QLatin1String("host")) && !site.region.trimmed().isEmpty()) {
        // Only S3 and Wasabi derive a host from the region. For example,
        // {"kind":"s3","region":"eu-west-1"} gets amazonRegional("eu-west-1") instead of the
        // global endpoint; Azure, FTP and SFTP keep theirs.
        if (site.kind == StorageKind::wasabi)
            site.host = Endpoints::wasabiRegional(site.region.trimmed());
        else if (site.kind == StorageKind::s3)
            site.host = Endpoints::amazonRegional(site.region.trimmed());
    }
    // A present 0 is accepted but keeps the default already set (FTP's derived from tls); -1 or
    // 70000 throw.
    if (object.contains(QLatin1String("port"))) {
        const std::optional<qint64> port = integerMember(object, "port");
        if (!port)
            throw StorageError(QStringLiteral("Site member \"port\" is not an integer"));
        if (*port < 0 || *port > 65535)
            throw StorageError(QStringLiteral("Port %1 is outside 1…65535 (0 means the kind's default)").arg(*port));
        if (*port != 0)
            site.port = *port;
    }
    // Object-store kinds are not checked here, so they may end with an empty host.
    if ((site.kind == StorageKind::ftp || site.kind == StorageKind::sftp) && site.host.isEmpty())
        throw StorageError(QStringLiteral("An %1 site needs a host").arg(StorageKinds::rawValue(site.kind).toUpper()));
    return site;
}

// The stored form: every member except publicURL, tls and keyFile must be present and of the right
// type, and values are taken as written, without trimming or defaults.
StorageSite StorageSite::fromJson(const QJsonObject &object)
{
    StorageSite site;
    site.id = parsedId(requiredString(object, "id"));
    site.name = requiredString(object, "name");
    const QString kindText = requiredString(object, "kind");
    const auto kind = StorageKinds::fromRawValue(kindText);
    if (!kind)
        throw StorageError(QStringLiteral("Unknown site kind \"%1\"").arg(kindText));
    site.kind = *kind;
    site.host = requiredString(object, "host");
    const std::optional<qint64> port = integerMember(object, "port");
    if (!port)
        throw StorageError(QStringLiteral("Site member \"port\" is missing or not an integer"));
    site.port = *port;
    site.username = requiredString(object, "username");
    site.secret = requiredString(object, "secret");
    site.region = requiredString(object, "region");
    site.bucket = requiredString(object, "bucket");
    site.initialPath = requiredString(object, "initialPath");
    site.publicURL = optionalString(object, "publicURL", QString());
    // A stored site without tls reads as none, unlike fromPartialJson, where an FTP site takes
    // blank's explicit TLS.
    site.tls = tlsMember(object, TlsMode::none);
    site.keyFile = optionalString(object, "keyFile", QString());
    return site;
}

namespace {

// Whether `host` ends in ":digits" that are its port rather than part of an IPv6 address.
bool carriesPort(const QString &host)
{
    // Traced: "s3.localhost:9000" has one colon, so it carries a port. "[::1]:9000" has several,
    // but the last follows "]". "::1" ends in digits after a colon, yet it has earlier colons and
    // no brackets, so it is an address, not a port.
    const qsizetype colon = host.lastIndexOf(QLatin1Char(':'));
    // A trailing colon with nothing after it is not a port.
    if (colon < 0 || colon == host.size() - 1)
        return false;
    const QStringView digits = QStringView(host).mid(colon + 1);
    if (!std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }))
        return false;
    return host.indexOf(QLatin1Char(':')) == colon || (host.startsWith(QLatin1Char('[')) && host.at(colon - 1) == QLatin1Char(']'));
}

} // namespace

QString objectStoreAuthority(const QString &host, qint64 port)
{
    // A port written in the host wins over the site's port; 0 and 443 add nothing because 443 is
    // HTTPS's own port.
    if (carriesPort(host) || port == 0 || port == 443)
        return host;
    return host + QLatin1Char(':') + QString::number(port);
}

QString connectionTarget(const StorageSite &site)
{
    switch (site.kind) {
    case StorageKind::ftp:
        // FTP and SFTP use the host untrimmed and resolve port 0 to the kind's default: 21 or 990
        // by TLS mode for FTP, 22 for SFTP.
        return site.host + QLatin1Char(':') + QString::number(site.port == 0 ? TlsModes::defaultFtpPort(site.tls) : site.port);
    case StorageKind::sftp:
        return site.host + QLatin1Char(':') + QString::number(site.port == 0 ? 22 : site.port);
    case StorageKind::wasabi:
    case StorageKind::s3:
    case StorageKind::azure:
        break;
    }
    // The object stores' host is trimmed and passed through objectStoreAuthority, then ":443" is
    // added when the result names no port. With port 0, "s3.amazonaws.com" becomes
    // "s3.amazonaws.com:443"; with port 9000 the authority already ends in ":9000".
    const QString authority = objectStoreAuthority(site.host.trimmed(), site.port);
    return carriesPort(authority) ? authority : authority + QStringLiteral(":443");
}

QString normalizeRemotePath(QString path)
{
    // Backslashes are replaced first so that mixed runs collapse too; the loop repeats because a
    // single replace pass turns "///" into "//".
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (path.contains(QLatin1String("//")))
        path.replace(QLatin1String("//"), QLatin1String("/"));
    // The size test keeps a lone "/" as the root; "/a/" becomes "/a".
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

bool isAddressableName(const QString &name, NameSeparators separators)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    if (name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
        return false;
    // A backslash is refused only when the caller says its client also treats it as a separator.
    return separators == NameSeparators::slash || !name.contains(QLatin1Char('\\'));
}

bool isPublicUrlBase(const QString &text)
{
    // The characters are checked on the raw text before QUrl parses it, so a ? or # is refused
    // even where QUrl would read it as a query or fragment.
    const bool plainText = std::none_of(text.begin(), text.end(), [](QChar c) {
        return c.isSpace() || c.category() == QChar::Other_Control || c == QLatin1Char('?') || c == QLatin1Char('#');
    });
    const QUrl url(text, QUrl::StrictMode);
    return plainText && url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

namespace {

// Each class (owner, group, others): its read, write and execute bits, the set-id or sticky bit
// shown in its execute place, and the letter for that bit.
struct PermissionClass {
    int read, write, execute, special;
    char specialLetter;
};
// The rows are owner, group and others in the order ls prints them; permissionText walks them in
// order and permissionBits indexes them by position.
constexpr PermissionClass permissionClasses[] = {
    {0400, 0200, 0100, 04000, 's'},
    {040, 020, 010, 02000, 's'},
    {04, 02, 01, 01000, 't'},
};

// Sorts by keys made once per item: the n log n comparisons then compare keys, not names.
template<typename Key>
void sortByKeys(QList<RemoteItem> &items, const std::vector<Key> &keys)
{
    // order holds indices; the comparator reads items and keys through them, so no item moves
    // while the sort runs.
    std::vector<qsizetype> order(keys.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = qsizetype(i);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        // Folders come before files, then the order follows the key; stable_sort keeps equal keys
        // in their input order.
        if (items[a].isDir != items[b].isDir)
            return items[a].isDir;
        return keys[size_t(a)].compare(keys[size_t(b)]) < 0;
    });
    // Moved into place cycle by cycle: no second list of every item.
    for (qsizetype start = 0; start < items.size(); ++start) {
        // order[i] names the item that belongs at i. Each cycle is walked once: the item at start
        // is held, each place takes the item order points to, and the held item fills the last
        // place. Entries are reset to themselves so later starts skip finished cycles. With items
        // [a,b,c] and order [2,0,1], the result is [c,a,b].
        if (order[size_t(start)] == start)
            continue;
        RemoteItem held = std::move(items[start]);
        qsizetype at = start;
        for (qsizetype from = order[size_t(at)]; from != start; from = order[size_t(at)]) {
            items[at] = std::move(items[from]);
            order[size_t(at)] = at;
            at = from;
        }
        items[at] = std::move(held);
        order[size_t(at)] = at;
    }
}

} // namespace

QString permissionText(int mode)
{
    // Any negative mode gives empty text. For example, 0755 gives rwxr-xr-x, 04755 gives
    // rwsr-xr-x, and 04644 gives rwSr--r--, the capital marking a special bit without execute.
    if (mode < 0)
        return {};
    QString text;
    for (const PermissionClass &c : permissionClasses) {
        text += QLatin1Char(mode & c.read ? 'r' : '-');
        text += QLatin1Char(mode & c.write ? 'w' : '-');
        const bool execute = mode & c.execute;
        if (mode & c.special)
            text += QLatin1Char(execute ? c.specialLetter : char(c.specialLetter - 'a' + 'A'));
        else
            text += QLatin1Char(execute ? 'x' : '-');
    }
    return text;
}

int permissionBits(QStringView text)
{
    // ls marks an ACL or a security context after the bits.
    if (text.size() == 11 && (text.back() == u'+' || text.back() == u'.' || text.back() == u'@'))
        text.chop(1);
    // The leading type character is dropped without being checked.
    if (text.size() == 10)
        text = text.sliced(1);
    if (text.size() != 9)
        return -1;
    int mode = 0;
    for (int i = 0; i < 3; ++i) {
        const PermissionClass &c = permissionClasses[i];
        const QChar r = text[i * 3], w = text[i * 3 + 1], x = text[i * 3 + 2];
        if ((r != u'r' && r != u'-') || (w != u'w' && w != u'-'))
            return -1;
        mode |= (r == u'r' ? c.read : 0) | (w == u'w' ? c.write : 0);
        const char upper = char(c.specialLetter - 'a' + 'A');
        // In the execute place, x sets execute only, the lower-case special letter sets execute
        // and the special bit, and the upper-case letter sets only the special bit; so "rwsr-x---"
        // reads as 04750.
        if (x == u'x')
            mode |= c.execute;
        else if (x == QLatin1Char(c.specialLetter))
            mode |= c.execute | c.special;
        else if (x == QLatin1Char(upper))
            mode |= c.special;
        else if (x != u'-')
            return -1;
    }
    return mode;
}

void sortForListing(QList<RemoteItem> &items)
{
    // A default QCollator follows the default locale; case sensitivity is turned off before any
    // key is made.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    if (collator.locale().language() == QLocale::C) {
        // The C locale's collation compares the names case-folded; its sort keys would not fold.
        std::vector<QString> keys;
        keys.reserve(size_t(items.size()));
        for (const RemoteItem &item : items)
            keys.push_back(item.name.toCaseFolded());
        sortByKeys(items, keys);
        return;
    }
    // Under any other locale, the collator's keys carry both the locale's order and the
    // case-insensitivity.
    std::vector<QCollatorSortKey> keys;
    keys.reserve(size_t(items.size()));
    for (const RemoteItem &item : items)
        keys.push_back(collator.sortKey(item.name));
    sortByKeys(items, keys);
}

} // namespace tesmor

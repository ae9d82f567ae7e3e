#include "app/cli/RemoteCommands.h"

#include "app/cli/InterruptCancels.h"
#include "app/cli/ListingJson.h"
#include "async/RunOn.h"
#include "storage/DisplayName.h"
#include "storage/FolderTree.h"
#include "storage/ShareLink.h"
#include "storage/SiteStore.h"
#include "storage/StorageError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace tesmor {

namespace {

const char usage[] = "  remote SITE OPERATION   one operation on a saved site (its name or id):\n"
                     "  remote --site-file FILE OPERATION   ... or on the site whose JSON FILE holds\n"
                     "      ls PATH [--json]    list a remote folder\n"
                     "      get REMOTE LOCAL [-r] [--overwrite|--skip-existing|--continue]   download a file (-r: a folder)\n"
                     "      put LOCAL REMOTE [-r] [--overwrite|--skip-existing|--continue]   upload a file (-r: a folder)\n"
                     "          (--overwrite: replace what exists; --skip-existing: leave it; --continue: continue\n"
                     "           what an interrupted transfer left, then replace)\n"
                     "      rm PATH [--dir|-r]  delete a file, an empty folder (--dir), or a folder and all in it (-r)\n"
                     "      mkdir PATH          make a folder\n"
                     "      mv FROM TO          rename or move within the site (never onto an existing TO)\n"
                     "      chmod MODE PATH     set permissions, octal MODE such as 644 (FTP and SFTP)\n"
                     "      link PATH [--expires 30m|12h|7d]   print a link to a file that others can open\n";

// What a transfer does with a target that exists already.
enum class Existing { refuse, replace, skip, resume };

struct Operation {
    QString name;
    QStringList operands;
    QSet<QString> flags;
    QString expires; // --expires of link

    bool has(const char *flag) const { return flags.contains(QLatin1String(flag)); }
    Existing existing() const
    {
        return has("--overwrite") ? Existing::replace
            : has("--skip-existing") ? Existing::skip
            : has("--continue")      ? Existing::resume
                                     : Existing::refuse;
    }
};

std::optional<Operation> parseOperation(const QStringList &arguments)
{
    Operation operation{arguments.value(0), {}, {}, {}};
    struct Shape {
        const char *name;
        qsizetype operands;
        QStringList flags;
    };
    const QStringList transferFlags{QStringLiteral("-r"), QStringLiteral("--overwrite"), QStringLiteral("--skip-existing"),
                                    QStringLiteral("--continue")};
    const Shape shapes[] = {
        {"ls", 1, {QStringLiteral("--json")}},
        {"get", 2, transferFlags},
        {"put", 2, transferFlags},
        {"rm", 1, {QStringLiteral("--dir"), QStringLiteral("-r")}},
        {"mkdir", 1, {}},
        {"mv", 2, {}},
        {"chmod", 2, {}},
        {"link", 1, {}},
    };
    const auto shape = std::find_if(std::begin(shapes), std::end(shapes),
                                    [&](const Shape &s) { return operation.name == QLatin1String(s.name); });
    if (shape == std::end(shapes))
        return std::nullopt;
    QStringList rest = arguments.mid(1);
    for (qsizetype i = 0; i < rest.size(); ++i) {
        if (shape->flags.contains(rest[i])) {
            operation.flags.insert(rest[i]);
        } else if (operation.name == QLatin1String("link") && rest[i] == QLatin1String("--expires")) {
            if (++i >= rest.size())
                return std::nullopt;
            operation.expires = rest[i];
        } else {
            operation.operands.append(rest[i]);
        }
    }
    if (operation.operands.size() != shape->operands)
        return std::nullopt;
    // One answer to an existing target, and one kind of delete.
    const auto count = [&](std::initializer_list<const char *> flags) {
        return std::count_if(flags.begin(), flags.end(), [&](const char *flag) { return operation.has(flag); });
    };
    if (count({"--overwrite", "--skip-existing", "--continue"}) > 1 || count({"--dir", "-r"}) > 1)
        return std::nullopt;
    static const QRegularExpression octalMode(QStringLiteral("^[0-7]{1,4}$"));
    if (operation.name == QLatin1String("chmod") && !octalMode.match(operation.operands[0]).hasMatch())
        return std::nullopt;
    return operation;
}

// How long the link asked for lasts: --expires, else the setting.
std::chrono::seconds expiryOf(const Operation &link, const QString &setting)
{
    if (!link.expires.isEmpty())
        return parseLinkExpiry(link.expires);
    try {
        return parseLinkExpiry(setting);
    } catch (const StorageError &error) {
        throw StorageError(QStringLiteral("The setting tesmor.linkExpiry: %1").arg(error.message()));
    }
}

// A site file holds a secret in clear: one that others can read has leaked it already.
StorageSite readSiteFile(const QString &path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        throw StorageError(QStringLiteral("Cannot read %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
    if (status.st_mode & (S_IRGRP | S_IROTH))
        throw StorageError(QStringLiteral("%1 is readable by other users; make it private (chmod 600) first").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw StorageError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw StorageError(QStringLiteral("%1 does not hold one site as a JSON object").arg(path));
    // Read as `sites add` reads a site: only the kind is required.
    return StorageSite::fromPartialJson(document.object());
}

std::optional<StorageSite> savedSite(const QString &nameOrId, const UnlockForCommand &unlock, const QString &dataRoot)
{
    const std::unique_ptr<SiteStore> store = openSiteStore(unlock, dataRoot);
    if (!store)
        return std::nullopt;
    const QUuid id = QUuid::fromString(nameOrId);
    QList<StorageSite> matches;
    for (const StorageSite &site : store->sites()) {
        if ((!id.isNull() && site.id == id) || site.name == nameOrId)
            matches.append(site);
    }
    if (matches.size() == 1)
        return matches.first();
    QTextStream(stderr) << "tesmor: "
                        << (matches.isEmpty() ? QStringLiteral("no saved site is called \"%1\"")
                                              : QStringLiteral("several saved sites are called \"%1\"; use the id"))
                               .arg(nameOrId)
                        << "\n";
    return std::nullopt;
}

void printListing(const QList<RemoteItem> &items, bool json)
{
    if (json) {
        // Written in pieces: one array, without holding every item's JSON at once.
        constexpr qsizetype piece = 64 * 1024;
        QByteArray text;
        text.reserve(piece + 4096);
        text += '[';
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (i > 0)
                text += ',';
            appendItemJson(text, items[i]);
            if (text.size() >= piece) {
                std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
                text.resize(0);
            }
        }
        text += "]\n";
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        std::fflush(stdout);
        return;
    }
    QTextStream out(stdout);
    // A name as the terminal should show it, so that a server cannot move the cursor, recolour
    // or retitle the user's terminal, or reorder what is shown, with a file name.
    for (const RemoteItem &item : items) {
        out << QStringLiteral("%1  ").arg(item.isDir ? QStringLiteral("-") : QString::number(item.size), 14)
            << displayName(item.name) << (item.isDir ? "/\n" : "\n");
    }
}

// The folder that holds a remote path, as the site's client lists it, and the name in it.
std::pair<QString, QString> parentAndName(const QString &path, StorageKind kind)
{
    const QString normalized = normalizeRemotePath(path);
    const qsizetype slash = normalized.lastIndexOf(QLatin1Char('/'));
    const bool objectStore = kind == StorageKind::wasabi || kind == StorageKind::s3 || kind == StorageKind::azure;
    // A bare name lies in the starting folder: the top of an object store, "." on a file server.
    const QString parent = slash < 0 ? (objectStore ? QString() : QStringLiteral(".")) : slash == 0 ? QStringLiteral("/") : normalized.left(slash);
    return {parent, normalized.mid(slash + 1)};
}

// Whether the remote `path` names an entry, by listing its folder. On the client's worker, connected.
bool existsOnSite(StorageClient &client, const QString &path, StorageKind kind)
{
    const auto [parent, name] = parentAndName(path, kind);
    const QList<RemoteItem> there = client.list(parent);
    return std::any_of(there.begin(), there.end(), [&name](const RemoteItem &item) { return item.name == name; });
}

void tellSkipped(const QString &path, const QString &reason)
{
    QTextStream(stderr) << "tesmor: skipped " << displayName(path) << ": " << reason << "\n";
}

// One file of a get or a put, to a target that does or does not exist yet; a target that exists is
// replaced only when the operation says so. On the client's worker, connected.
void transferFile(StorageClient &client, const Operation &operation, const QString &from, const QString &to,
                  bool targetExists, const TransferControl &control)
{
    const bool download = operation.name == QLatin1String("get");
    const QString shown = download ? to : displayName(to);
    switch (targetExists ? operation.existing() : Existing::replace) {
    case Existing::refuse:
        throw StorageError(QStringLiteral("%1 exists%2; add --overwrite to replace it")
                               .arg(shown, download ? QString() : QStringLiteral(" on the site")));
    case Existing::skip:
        tellSkipped(to, QStringLiteral("it exists"));
        return;
    case Existing::replace:
        // --continue takes up what an interrupted transfer left even where the target is new.
        if (!operation.has("--continue"))
            break;
        [[fallthrough]];
    case Existing::resume:
        if (download)
            client.resumeDownload(from, to, control);
        else
            client.resumeUpload(from, to, control);
        return;
    }
    if (download)
        client.download(from, to, control);
    else
        client.upload(from, to, control);
}

// get -r: the remote folder's tree below the local folder `local`, which is made.
void downloadTree(StorageClient &client, const Operation &operation, const QString &remote, const QString &local,
                  const TransferControl &control)
{
    const QFileInfo root(local);
    if ((root.exists() || root.isSymLink()) && operation.existing() == Existing::refuse)
        throw StorageError(QStringLiteral("%1 exists; add --overwrite, --skip-existing or --continue to merge into it").arg(local));
    if (!QDir().mkpath(local))
        throw StorageError(QStringLiteral("Cannot make the folder %1").arg(local));
    walkRemoteFolder(client, remote, [&](const TreeEntry &entry) {
        control.checkCancelled();
        const QString target = local + QLatin1Char('/') + entry.relative;
        if (entry.isDir) {
            if (!QDir().mkpath(target))
                throw StorageError(QStringLiteral("Cannot make the folder %1").arg(target));
            return;
        }
        const QFileInfo there(target);
        transferFile(client, operation, entry.path, target, there.exists() || there.isSymLink(), control);
    });
}

// put -r: the local folder's tree below the remote folder `remote`, which is made.
void uploadTree(StorageClient &client, StorageKind kind, const Operation &operation, const QString &local,
                const QString &remote, const TransferControl &control)
{
    // The names in each remote folder that existed before, listed once when first needed; a
    // folder made here starts empty.
    QHash<QString, QSet<QString>> known;
    const auto namesIn = [&](const QString &folder) -> const QSet<QString> & {
        auto found = known.find(folder);
        if (found == known.end()) {
            QSet<QString> names;
            for (const RemoteItem &item : client.list(folder))
                names.insert(item.name);
            found = known.insert(folder, names);
        }
        return *found;
    };
    const auto ensureFolder = [&](const QString &folder, bool existed) {
        if (existed) {
            namesIn(folder);
        } else {
            client.mkdir(folder);
            known.insert(folder, {});
        }
    };
    const bool rootExists = existsOnSite(client, remote, kind);
    if (rootExists && operation.existing() == Existing::refuse)
        throw StorageError(QStringLiteral("%1 exists on the site; add --overwrite, --skip-existing or --continue to merge into it")
                               .arg(displayName(remote)));
    ensureFolder(remote, rootExists);
    walkLocalFolder(local, [&](const TreeEntry &entry) {
        control.checkCancelled();
        if (!entry.skipped.isEmpty()) {
            tellSkipped(entry.path, entry.skipped);
            return;
        }
        const qsizetype slash = entry.relative.lastIndexOf(QLatin1Char('/'));
        const QString folder = slash < 0 ? remote : remote + QLatin1Char('/') + entry.relative.left(slash);
        const QString name = entry.relative.mid(slash + 1);
        const QString target = remote + QLatin1Char('/') + entry.relative;
        const bool exists = namesIn(folder).contains(name);
        if (entry.isDir)
            ensureFolder(target, exists);
        else
            transferFile(client, operation, entry.path, target, exists, control);
    });
}

// Connects, runs the one operation and disconnects, on the client's own worker as its contract asks.
// A transfer stops when `control` is cancelled, leaving nothing behind.
void perform(StorageClient &client, StorageKind kind, const Operation &operation, const TransferControl &control)
{
    // Remote paths are read as `ls` shows them, so a name of bytes that are not UTF-8 can be given.
    QStringList operands = operation.operands;
    const QString &name = operation.name;
    if (name == QLatin1String("put"))
        operands[1] = nameFromTyped(operands[1]);
    else if (name == QLatin1String("mv"))
        operands = {nameFromTyped(operands[0]), nameFromTyped(operands[1])};
    else if (name == QLatin1String("chmod"))
        operands[1] = nameFromTyped(operands[1]);
    else
        operands[0] = nameFromTyped(operands[0]);
    const bool recursive = operation.has("-r");
    std::optional<QList<RemoteItem>> listing;
    submitTo(client.worker(), [&] {
        client.connect();
        try {
            if (name == QLatin1String("ls")) {
                listing = client.list(operands[0]);
            } else if (name == QLatin1String("get") && recursive) {
                downloadTree(client, operation, operands[0], operands[1], control);
            } else if (name == QLatin1String("get")) {
                const QFileInfo local(operands[1]);
                transferFile(client, operation, operands[0], operands[1], local.exists() || local.isSymLink(), control);
            } else if (name == QLatin1String("put") && recursive) {
                uploadTree(client, kind, operation, operands[0], operands[1], control);
            } else if (name == QLatin1String("put")) {
                // A refusal comes before anything moves: an unreadable LOCAL fails in the upload itself.
                const bool exists = operation.existing() != Existing::replace && existsOnSite(client, operands[1], kind);
                transferFile(client, operation, operands[0], operands[1], exists, control);
            } else if (name == QLatin1String("rm") && recursive) {
                removeRemoteFolder(client, operands[0]);
            } else if (name == QLatin1String("rm")) {
                client.remove(operands[0], operation.has("--dir"));
            } else if (name == QLatin1String("mv")) {
                if (!existsOnSite(client, operands[0], kind))
                    throw StorageError(QStringLiteral("%1 does not exist on the site").arg(displayName(operands[0])));
                if (existsOnSite(client, operands[1], kind))
                    throw StorageError(QStringLiteral("%1 exists on the site; it is not replaced").arg(displayName(operands[1])));
                client.rename(operands[0], operands[1]);
            } else if (name == QLatin1String("chmod")) {
                client.chmod(operands[1], operands[0].toInt(nullptr, 8));
            } else {
                client.mkdir(operands[0]);
            }
        } catch (...) {
            client.disconnect();
            throw;
        }
        client.disconnect();
    }).result().take();
    if (!listing)
        return;
    if (const qsizetype leftOut = client.namesLeftOut()) {
        QTextStream(stderr) << "tesmor: " << leftOut
                            << (leftOut == 1 ? " entry was" : " entries were")
                            << " left out: the server gave names that cannot be used as file names\n";
    }
    printListing(*listing, operation.has("--json"));
}

int run(const QStringList &arguments, const UnlockForCommand &unlock, const StorageFactory &factory,
        const QString &linkExpiry)
{
    QTextStream err(stderr);
    const bool fromFile = arguments.value(0) == QLatin1String("--site-file");
    const qsizetype siteArguments = fromFile ? 2 : 1;
    const std::optional<Operation> operation = parseOperation(arguments.mid(siteArguments));
    if (arguments.size() <= siteArguments || !operation) {
        err << "Usage:\n" << usage;
        return exitUsage;
    }
    try {
        // A bad expiry is told before anyone is asked to unlock.
        const std::optional<std::chrono::seconds> expiry =
            operation->name == QLatin1String("link") ? std::optional(expiryOf(*operation, linkExpiry)) : std::nullopt;
        std::optional<StorageSite> site;
        if (fromFile)
            site = readSiteFile(arguments[1]);
        else
            site = savedSite(arguments[0], unlock, factory.environment().dataRoot);
        if (!site)
            return exitFailed;
        if (expiry) {
            QTextStream(stdout) << shareLink(*site, operation->operands[0], *expiry) << "\n";
            return exitOk;
        }
        if (site->kind == StorageKind::ftp && site->tls == TlsMode::none)
            err << "tesmor: Not encrypted: the login and files for " << connectionTarget(*site) << " travel in the clear\n"
                << Qt::flush; // before the password goes out, not after what the operation says
        // Ctrl-C or SIGTERM stops a transfer cleanly; anything else may simply end at once.
        TransferControl control;
        std::optional<InterruptCancels> interrupts;
        if (operation->name == QLatin1String("get") || operation->name == QLatin1String("put"))
            interrupts.emplace(control);
        // What a killed earlier download left half-written goes before this one writes anew,
        // unless this one is to continue it.
        if (operation->name == QLatin1String("get") && !operation->has("--continue")
            && !factory.environment().dataRoot.isEmpty())
            DownloadFolders(factory.environment().dataRoot).removeLeftovers();
        try {
            perform(*factory.client(*site), site->kind, *operation, control);
        } catch (const TransferCancelled &) {
            if (!interrupts || !interrupts->received())
                throw;
        }
        // Interrupted: the shell's convention for a command that a signal ended.
        if (const int signal = interrupts ? interrupts->received() : 0)
            return 128 + signal;
        return exitOk;
    } catch (const std::exception &error) {
        err << "tesmor: " << error.what() << "\n";
        return exitFailed;
    }
}

} // namespace

CommandGroup remoteCommands(UnlockForCommand unlock, StorageFactory::Environment environment, QString linkExpiry)
{
    // Nobody is asked on the command line; the user is told, as ssh tells with accept-new.
    environment.newHostKeyRecorded = [](const NewHostKey &key) {
        QTextStream(stderr) << QStringLiteral("Warning: Permanently added '%1' (%2 %3) to the list of known hosts.\n")
                                   .arg(key.host, key.keyType, key.sha256Fingerprint);
    };
    return {"remote", usage,
            [unlock = std::move(unlock), factory = StorageFactory(std::move(environment)),
             linkExpiry = std::move(linkExpiry)](const QStringList &arguments) {
                return run(arguments, unlock, factory, linkExpiry);
            }};
}

} // namespace tesmor

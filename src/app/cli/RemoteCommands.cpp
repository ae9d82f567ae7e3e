#include "app/cli/RemoteCommands.h"

#include "app/cli/InterruptCancels.h"
#include "async/RunOn.h"
#include "storage/DisplayName.h"
#include "storage/ShareLink.h"
#include "storage/SiteStore.h"
#include "storage/StorageError.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace tesmor {

namespace {

const char usage[] = "  remote SITE OPERATION   one operation on a saved site (its name or id):\n"
                     "  remote --site-file FILE OPERATION   ... or on the site whose JSON FILE holds\n"
                     "      ls PATH [--json]    list a remote folder\n"
                     "      get REMOTE LOCAL [--overwrite]   download a file (--overwrite: replace LOCAL)\n"
                     "      put LOCAL REMOTE [--overwrite]   upload a file (--overwrite: replace REMOTE)\n"
                     "      rm PATH [--dir]     delete a file, or an empty folder\n"
                     "      mkdir PATH          make a folder\n"
                     "      link PATH [--expires 30m|12h|7d]   print a link to a file that others can open\n";

struct Operation {
    QString name;
    QStringList operands;
    bool flag = false; // --json for ls, --dir for rm, --overwrite for get and put
    QString expires;   // --expires of link
};

std::optional<Operation> parseOperation(const QStringList &arguments)
{
    Operation operation{arguments.value(0), arguments.mid(1), false, {}};
    const auto takeFlag = [&](const char *flag) {
        if (!operation.operands.isEmpty() && operation.operands.last() == QLatin1String(flag)) {
            operation.operands.removeLast();
            operation.flag = true;
        }
    };
    qsizetype operandCount = -1;
    if (operation.name == QLatin1String("ls")) {
        takeFlag("--json");
        operandCount = 1;
    } else if (operation.name == QLatin1String("rm")) {
        takeFlag("--dir");
        operandCount = 1;
    } else if (operation.name == QLatin1String("mkdir")) {
        operandCount = 1;
    } else if (operation.name == QLatin1String("link")) {
        const qsizetype option = operation.operands.indexOf(QStringLiteral("--expires"));
        if (option >= 0) {
            if (option + 1 >= operation.operands.size())
                return std::nullopt;
            operation.expires = operation.operands.takeAt(option + 1);
            operation.operands.removeAt(option);
        }
        operandCount = 1;
    } else if (operation.name == QLatin1String("get") || operation.name == QLatin1String("put")) {
        takeFlag("--overwrite");
        operandCount = 2;
    }
    if (operation.operands.size() != operandCount)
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

QJsonObject itemJson(const RemoteItem &item)
{
    // JSON holds text, not bytes: a name's bytes that are not UTF-8 are given as shown, which is
    // also how they are typed back.
    return QJsonObject{
        {QStringLiteral("name"), readableName(item.name)},
        {QStringLiteral("path"), readableName(item.path)},
        {QStringLiteral("isDir"), item.isDir},
        {QStringLiteral("size"), item.size},
        {QStringLiteral("modified"), item.modified ? QJsonValue(item.modified->toString(Qt::ISODate)) : QJsonValue()},
    };
}

// Compact JSON with the characters that displayName escapes written as JSON escapes: the same
// text to a JSON reader, and nothing a terminal would act on when the JSON itself is shown.
QByteArray terminalSafeJson(const QJsonArray &array)
{
    const QString json = QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
    QString safe;
    safe.reserve(json.size());
    for (const QChar c : json) {
        // Outside strings JSON has only ASCII; inside them Qt already escapes C0 controls.
        if (c.unicode() >= 0x80 && !c.isSurrogate() && displayName(QString(c)) != QString(c))
            safe += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            safe += c;
    }
    return safe.toUtf8();
}

void printListing(const QList<RemoteItem> &items, bool json)
{
    QTextStream out(stdout);
    if (json) {
        QJsonArray array;
        for (const RemoteItem &item : items)
            array.append(itemJson(item));
        out << terminalSafeJson(array) << "\n";
        return;
    }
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

// A transfer replaces an existing file only when asked to: a target that is there already stops
// the command before anything moves. On the client's worker, connected.
void refuseToReplace(StorageClient &client, const Operation &operation, StorageKind kind)
{
    if (operation.flag)
        return;
    const QString &target = operation.operands[1];
    if (operation.name == QLatin1String("get")) {
        const QFileInfo local(target);
        if (local.exists() || local.isSymLink())
            throw StorageError(QStringLiteral("%1 exists; add --overwrite to replace it").arg(target));
        return;
    }
    const auto [parent, name] = parentAndName(target, kind);
    const QList<RemoteItem> there = client.list(parent);
    if (std::any_of(there.begin(), there.end(), [&name](const RemoteItem &item) { return item.name == name; }))
        throw StorageError(QStringLiteral("%1 exists on the site; add --overwrite to replace it").arg(target));
}

// Connects, runs the one operation and disconnects, on the client's own worker as its contract asks.
// A transfer stops when `control` is cancelled, leaving nothing behind.
void perform(StorageClient &client, StorageKind kind, const Operation &operation, const TransferControl &control)
{
    // Remote paths are read as `ls` shows them, so a name of bytes that are not UTF-8 can be given.
    QStringList operands = operation.operands;
    const qsizetype remote = operation.name == QLatin1String("put") ? 1 : 0;
    operands[remote] = nameFromTyped(operands[remote]);
    std::optional<QList<RemoteItem>> listing;
    submitTo(client.worker(), [&] {
        client.connect();
        try {
            if (operation.name == QLatin1String("ls"))
                listing = client.list(operands[0]);
            else if (operation.name == QLatin1String("get")) {
                refuseToReplace(client, operation, kind);
                client.download(operands[0], operands[1], control);
            } else if (operation.name == QLatin1String("put")) {
                refuseToReplace(client, operation, kind);
                client.upload(operands[0], operands[1], control);
            }
            else if (operation.name == QLatin1String("rm"))
                client.remove(operands[0], operation.flag);
            else
                client.mkdir(operands[0]);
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
    printListing(*listing, operation.flag);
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
        // What a killed earlier download left half-written goes before this one writes anew.
        if (operation->name == QLatin1String("get") && !factory.environment().dataRoot.isEmpty())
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

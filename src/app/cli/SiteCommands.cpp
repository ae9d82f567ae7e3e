/*
 * Runs the `sites` command group. `run` checks the arguments and reads a new site from stdin
 * before any store exists. It then gets a loaded SiteStore from a SiteStoreAccess callback and
 * lists, upserts or removes sites, printing ids and errors itself. `siteCommands` makes that
 * callback unlock the vault and open a store of its own under the user's data root for each
 * invocation, while `siteCommandsOn` passes in a store kept elsewhere. `reportLoad` turns the
 * result of reading the sealed file into go-on-or-stop with a message, and `mayAskToUnlock` lets
 * `sites list --if-unlocked` fail instead of prompting.
 */
#include "app/cli/SiteCommands.h"

#include "storage/SiteStore.h"
#include "storage/StorageError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTextStream>

#include <algorithm>

namespace tesmor {

namespace {

// Read in two places: run accepts it as a list option, and mayAskToUnlock looks for it anywhere in
// the full argument list.
const char ifUnlockedOption[] = "--if-unlocked";

const char usage[] = "  sites list [--json] [--if-unlocked]\n"
                     "                          the saved storage sites (never their secrets);\n"
                     "                          --if-unlocked: fail rather than ask for a password\n"
                     "  sites add               save the site whose JSON is on stdin (same id: replaced;\n"
                     "                          no id: a new site; see README for the members)\n"
                     "  sites remove ID         forget a saved site\n";

QString userDataRoot()
{
    // The same folder UploaderCommands.cpp builds for its uploader store: the generic data
    // location plus "/Tesmor".
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Tesmor");
}

// The text form prints one line per site: the upper-case id without braces, the kind and the name,
// then `user@target` only when a host is set (the `user@` only when a username is set); the JSON
// form is one compact array.
int list(const SiteStore &store, bool json)
{
    QTextStream out(stdout);
    if (json) {
        // Secrets stay in the sealed file: a listing is easily pasted or logged.
        QJsonArray array;
        for (const StorageSite &site : store.sites()) {
            QJsonObject object = site.toJson();
            object.remove(QStringLiteral("secret"));
            array.append(object);
        }
        out << QJsonDocument(array).toJson(QJsonDocument::Compact) << "\n";
        return exitOk;
    }
    for (const StorageSite &site : store.sites()) {
        out << site.id.toString(QUuid::WithoutBraces).toUpper() << "  " << StorageKinds::rawValue(site.kind) << "  "
            << site.name;
        if (!site.host.isEmpty())
            out << "  " << (site.username.isEmpty() ? QString() : site.username + QLatin1Char('@')) << connectionTarget(site);
        out << "\n";
    }
    return exitOk;
}

// The site on stdin; nullopt after saying why.
std::optional<StorageSite> siteFromInput()
{
    QTextStream err(stderr);
    const std::optional<QByteArray> input = readStandardInput();
    if (!input)
        return std::nullopt;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(*input, &parseError);
    // Valid JSON that is an array or a scalar passes parsing but fails isObject, and then no
    // parser position is printed.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        err << "tesmor: stdin does not hold one site as a JSON object";
        if (parseError.error != QJsonParseError::NoError)
            err << " (" << parseError.errorString() << " at byte " << parseError.offset << ")";
        err << "\n";
        return std::nullopt;
    }
    try {
        // A StorageError from a site this rejects is printed and becomes nullopt, like a parse
        // failure.
        return StorageSite::fromPartialJson(document.object());
    } catch (const StorageError &error) {
        err << "tesmor: " << error.what() << "\n";
        return std::nullopt;
    }
}

int add(SiteStore &store, const StorageSite &site)
{
    QTextStream err(stderr);
    // upsert returns false when the store's file cannot be written; nothing goes to stdout then,
    // so stdout holds the id only on success.
    if (!store.upsert(site)) {
        err << "tesmor: cannot write " << store.filePath() << "\n";
        return exitFailed;
    }
    QTextStream(stdout) << site.id.toString(QUuid::WithoutBraces).toUpper() << "\n";
    return exitOk;
}

int remove(SiteStore &store, const QString &idText)
{
    QTextStream err(stderr);
    // QUuid::fromString gives a null id for text that is not a UUID, so a malformed id and an
    // unknown one end in the same message; store.remove is only reached for an id the list holds.
    const QUuid id = QUuid::fromString(idText);
    const bool known = std::any_of(store.sites().begin(), store.sites().end(),
                                   [&](const StorageSite &site) { return site.id == id; });
    if (id.isNull() || !known) {
        err << "tesmor: no saved site has the id " << idText << "\n";
        return exitFailed;
    }
    if (!store.remove(id)) {
        err << "tesmor: cannot write " << store.filePath() << "\n";
        return exitFailed;
    }
    return exitOk;
}

int run(const QStringList &arguments, const SiteStoreAccess &access)
{
    const QString command = arguments.value(0);
    const QStringList listOptions = arguments.mid(1);
    // list takes only --json and --if-unlocked, each at most once, in any order: removeDuplicates
    // on a copy must find nothing. Example: `list --if-unlocked --json` passes, `list --json
    // --json` and `list -j` are usage errors.
    const bool isList = command == QLatin1String("list") && QStringList(listOptions).removeDuplicates() == 0
        && std::all_of(listOptions.cbegin(), listOptions.cend(), [](const QString &option) {
               return option == QLatin1String("--json") || option == QLatin1String(ifUnlockedOption);
           });
    // add takes no further argument and remove exactly one ID, so arguments[1] exists whenever
    // remove runs.
    const bool isAdd = command == QLatin1String("add") && arguments.size() == 1;
    const bool isRemove = command == QLatin1String("remove") && arguments.size() == 2;
    if (!isList && !isAdd && !isRemove) {
        QTextStream(stderr) << "Usage:\n" << usage;
        return exitUsage;
    }
    // Read before the store is opened: the user may still be typing it, and opening the store
    // makes other commands wait.
    std::optional<StorageSite> newSite;
    if (isAdd && !(newSite = siteFromInput()))
        return exitFailed;
    // access may prompt to unlock and load the store; on null it has already said why, so only the
    // exit code is set here.
    SiteStore *store = access();
    if (!store)
        return exitFailed;
    if (isList)
        return list(*store, listOptions.contains(QStringLiteral("--json")));
    // newSite is set only for add, so falling through means isRemove held.
    if (newSite)
        return add(*store, *newSite);
    return remove(*store, arguments[1]);
}

// `sites add` takes the site from standard input.
bool readsInput(const QStringList &arguments)
{
    // Exactly ["add"]: any other form of add is a usage error and reads nothing.
    return arguments == QStringList{QStringLiteral("add")};
}

} // namespace

bool mayAskToUnlock(const QStringList &arguments)
{
    // True unless the arguments begin `sites list` and hold --if-unlocked anywhere after; every
    // other command may prompt.
    return !(arguments.value(0) == QLatin1String("sites") && arguments.value(1) == QLatin1String("list")
             && arguments.contains(QLatin1String(ifUnlockedOption)));
}

bool loadForCommand(SiteStore &store)
{
    return reportLoad(store.load(), store.filePath());
}

bool reportLoad(SealedLoad result, const QString &filePath)
{
    // loaded and noFile both let the command go on, a missing file being an empty list; locked
    // leaves the switch and ends at the key message below.
    switch (result) {
    case SealedLoad::loaded:
    case SealedLoad::noFile:
        return true;
    case SealedLoad::locked:
        break;
    case SealedLoad::unreadable:
        // Saving now would set the file aside and start an empty list: leave that to the user.
        QTextStream(stderr) << "tesmor: " << filePath
                            << " cannot be read with this vault key (damaged, or sealed with another key)\n";
        return false;
    }
    QTextStream(stderr) << "tesmor: the vault key is not available\n";
    return false;
}

std::unique_ptr<SiteStore> openSiteStore(const UnlockForCommand &unlock, const QString &dataRoot)
{
    const std::optional<VaultKey> key = unlock();
    if (!key)
        return nullptr;
    // The store's key provider returns the key already unlocked, so unlock runs once per call; a
    // store that fails to load is destroyed and null is returned.
    auto store = std::make_unique<SiteStore>(dataRoot, [key] { return key; });
    return loadForCommand(*store) ? std::move(store) : nullptr;
}

CommandGroup siteCommands(UnlockForCommand unlock)
{
    return {"sites", usage,
            [unlock = std::move(unlock)](const QStringList &arguments) {
                // The store lives only for this invocation; run's callback fills it on demand, so
                // a usage error or bad stdin never prompts to unlock.
                std::unique_ptr<SiteStore> store;
                return run(arguments, [&] {
                    store = openSiteStore(unlock, userDataRoot());
                    return store.get();
                });
            },
            readsInput};
}

CommandGroup siteCommandsOn(SiteStoreAccess store)
{
    // The caller's access is used as is: no store is made or destroyed per command here.
    return {"sites", usage, [store = std::move(store)](const QStringList &arguments) { return run(arguments, store); },
            readsInput};
}

} // namespace tesmor

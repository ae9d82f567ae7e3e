/*
 * Runs the `uploaders` command group. `run` checks the arguments, then reads and validates an
 * imported document before any store is opened. It gets a loaded UploaderStore from an access
 * callback and then lists, upserts or removes uploaders. `uploaderCommands` unlocks the vault and
 * opens a store of its own under the user's data root for each invocation, and turns an import
 * path into an absolute one for forwarded arguments. `uploaderCommandsOn` runs the same code on a
 * store supplied elsewhere, and `loadForCommand` judges the sealed file's load result through
 * reportLoad.
 */
#include "app/cli/UploaderCommands.h"

#include "capture/UploaderStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTextStream>

namespace tesmor {

namespace {

const char usage[] = "  uploaders import FILE   save the custom uploader of a JSON document (.sxcu); one of\n"
                     "                          the same name is replaced\n"
                     "  uploaders list [--json] the custom uploaders (names of their headers and arguments,\n"
                     "                          never their values)\n"
                     "  uploaders remove NAME   forget a custom uploader\n";

int list(const UploaderStore &store, bool json)
{
    QTextStream out(stdout);
    // Both forms start from each uploader's summary, so the text form shows what --json shows:
    // name, method, URL and body, then the names under parameters, headers and arguments, leaving
    // out an empty group.
    QJsonArray summaries;
    for (const CustomUploader &uploader : store.uploaders())
        summaries.append(uploader.summary());
    if (json) {
        out << QJsonDocument(summaries).toJson(QJsonDocument::Compact) << "\n";
        return exitOk;
    }
    for (const QJsonValue &entry : std::as_const(summaries)) {
        const QJsonObject summary = entry.toObject();
        out << summary.value(QLatin1String("name")).toString() << "  " << summary.value(QLatin1String("requestMethod")).toString()
            << " " << summary.value(QLatin1String("requestURL")).toString() << "  "
            << summary.value(QLatin1String("body")).toString();
        for (const char *member : {"parameters", "headers", "arguments"}) {
            QStringList names;
            for (const QJsonValue &name : summary.value(QLatin1String(member)).toArray())
                names.append(name.toString());
            if (!names.isEmpty())
                out << "  " << member << ": " << names.join(QLatin1String(", "));
        }
        out << "\n";
    }
    return exitOk;
}

// The uploader of the document in `path`; nullopt after saying why.
std::optional<CustomUploader> uploaderFromFile(const QString &path)
{
    QTextStream err(stderr);
    QFile file(path);
    // Only a regular file: a FIFO or a device could keep the command waiting for ever.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        // file.exists() tells a missing path from one that is a folder, a device or unreadable.
        err << "tesmor: cannot read " << path << (file.exists() ? ": not a readable file" : ": no such file") << "\n";
        return std::nullopt;
    }
    // Reading one byte past maximumDocumentBytes hands fromDocument more than the limit for a
    // longer file instead of a copy cut exactly to it; the rest of the file is never read.
    const QByteArray bytes = file.read(CustomUploader::maximumDocumentBytes + 1);
    try {
        // Any std::exception from the document is printed with the path and becomes nullopt.
        return CustomUploader::fromDocument(bytes, path);
    } catch (const std::exception &error) {
        err << "tesmor: " << path << ": " << error.what() << "\n";
        return std::nullopt;
    }
}

int run(const QStringList &arguments, const UploaderStoreAccess &access)
{
    const QString command = arguments.value(0);
    // list takes either nothing or exactly --json, so arguments.size() == 2 alone marks the JSON
    // form below.
    const bool isList = command == QLatin1String("list")
        && (arguments.size() == 1 || (arguments.size() == 2 && arguments[1] == QLatin1String("--json")));
    const bool isImport = command == QLatin1String("import") && arguments.size() == 2;
    const bool isRemove = command == QLatin1String("remove") && arguments.size() == 2;
    if (!isList && !isImport && !isRemove) {
        QTextStream(stderr) << "Usage:\n" << usage;
        return exitUsage;
    }
    // Checked before the store is opened: a refused document needs no unlock.
    std::optional<CustomUploader> imported;
    if (isImport && !(imported = uploaderFromFile(arguments[1])))
        return exitFailed;
    UploaderStore *store = access();
    if (!store)
        return exitFailed;
    if (isList)
        return list(*store, arguments.size() == 2);
    QTextStream err(stderr);
    // An import is named by its document, not the command line, so it replaces an uploader of the
    // same name; known only chooses between Imported and Replaced for it.
    const QString name = imported ? imported->name() : arguments[1];
    const bool known = store->find(name);
    // Only remove needs the name to exist already.
    if (!imported && !known) {
        err << "tesmor: no custom uploader is named " << name << "\n";
        return exitFailed;
    }
    // upsert and remove return false when the store's file cannot be written.
    if (!(imported ? store->upsert(*imported) : store->remove(name))) {
        err << "tesmor: cannot write " << store->filePath() << "\n";
        return exitFailed;
    }
    if (imported)
        QTextStream(stdout) << (known ? "Replaced" : "Imported") << " the uploader " << name << "\n";
    return exitOk;
}

// The running instance has another working folder: the file is named to it by its full path.
QStringList forwarded(QStringList arguments)
{
    // Only `import FILE` carries a path; other arguments pass unchanged. Example: `import
    // ./a.sxcu` given in /home/u becomes `import /home/u/a.sxcu`.
    if (arguments.size() == 2 && arguments[0] == QLatin1String("import"))
        arguments[1] = QFileInfo(arguments[1]).absoluteFilePath();
    return arguments;
}

} // namespace

bool loadForCommand(UploaderStore &store)
{
    return reportLoad(store.load(), store.filePath());
}

CommandGroup uploaderCommands(UnlockForCommand unlock)
{
    CommandGroup group{"uploaders", usage, [unlock = std::move(unlock)](const QStringList &arguments) {
                           std::unique_ptr<UploaderStore> store;
                           // As for sites: the vault is unlocked only when run asks for the store,
                           // after the document was accepted, and the store ends with this
                           // invocation.
                           return run(arguments, [&]() -> UploaderStore * {
                               const std::optional<VaultKey> key = unlock();
                               if (!key)
                                   return nullptr;
                               store = std::make_unique<UploaderStore>(
                                   QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Tesmor"),
                                   [key] { return key; });
                               return loadForCommand(*store) ? store.get() : nullptr;
                           });
                       }};
    // Set only on this group; the group of uploaderCommandsOn keeps the default.
    group.forwardedArguments = forwarded;
    return group;
}

CommandGroup uploaderCommandsOn(UploaderStoreAccess store)
{
    // No readsInput is given: none of these commands reads stdin.
    return {"uploaders", usage, [store = std::move(store)](const QStringList &arguments) { return run(arguments, store); }};
}

} // namespace tesmor

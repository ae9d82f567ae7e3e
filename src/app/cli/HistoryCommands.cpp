/*
 * Implements the `history` command group. run checks the arguments fully before asking for the
 * unlocked store, then lists, adds, pins or clears. A shared pointer records the store a changing
 * run touched; changesWritten takes it out and awaits that store's written(), so the running
 * instance answers only once the change is on disk, and a second call finds nothing to wait for.
 * historyCommands binds both to one CommandGroup and reports that only `add -` reads standard
 * input.
 */
#include "app/cli/HistoryCommands.h"

#include "history/HistoryStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QPointer>
#include <QTextStream>

#include <memory>

namespace tesmor {

namespace {

const char usage[] = "  history list [--json]   the clipboard history: pinned clips, then the rest newest first\n"
                     "  history add TEXT        add TEXT as a text clip, as if copied\n"
                     "  history add -           add the text on stdin (kept out of the process list)\n"
                     "  history pin ID          keep the clip for good (ID as list --json shows it)\n"
                     "  history unpin ID        let the clip go with age and the size limit again\n"
                     "  history clear [--all]   empty the history but the pinned clips, or all of it\n";

// Marks a pinned clip in the plain list, as in the overlay.
const QString pinMark = QStringLiteral("\U0001F4CC ");

// The plain form prints the local short date, the pin mark, the title and the source app when
// known; --json uses the vault's JSON for each item with createdAt set to UTC ISO 8601 with
// milliseconds.
int list(HistoryStore &store, bool json)
{
    QTextStream out(stdout);
    if (json) {
        QJsonArray array;
        for (const HistoryItem &item : store.items()) {
            // The vault counts seconds from its own epoch; people and scripts read ISO 8601.
            QJsonObject object = VaultPayload::toJson(item);
            object.insert(QStringLiteral("createdAt"), item.createdAt.toUTC().toString(Qt::ISODateWithMs));
            array.append(object);
        }
        out << QJsonDocument(array).toJson(QJsonDocument::Compact) << "\n";
        return exitOk;
    }
    const QLocale locale;
    for (const HistoryItem &item : store.items()) {
        out << locale.toString(item.createdAt.toLocalTime(), QLocale::ShortFormat) << "  "
            << (item.pinned ? pinMark : QString()) << item.displayTitle();
        if (item.appName)
            out << "  (" << *item.appName << ")";
        out << "\n";
    }
    return exitOk;
}

// The store the last run changed, until its changes are written.
using ChangedStore = std::shared_ptr<QPointer<HistoryStore>>;

// A QPointer reads null once its store is destroyed, so a store gone since the run is not awaited;
// exchange clears the record so each change is awaited at most once.
QCoro::Task<> changesWritten(ChangedStore changed)
{
    // The change went to the store's disk worker; nothing here blocks while it is written.
    if (QPointer<HistoryStore> store = std::exchange(*changed, nullptr))
        co_await store->written();
}

int run(const QStringList &arguments, const std::function<HistoryStore *()> &unlockedStore, const ChangedStore &changed)
{
    QTextStream err(stderr);
    const QString command = arguments.value(0);
    // Each form is accepted only with its exact argument count: `list extra` or a bare `add` falls
    // to the usage message.
    const bool isList = command == QLatin1String("list")
        && (arguments.size() == 1 || (arguments.size() == 2 && arguments[1] == QLatin1String("--json")));
    const bool isAdd = command == QLatin1String("add") && arguments.size() == 2;
    const bool isClear = command == QLatin1String("clear")
        && (arguments.size() == 1 || (arguments.size() == 2 && arguments[1] == QLatin1String("--all")));
    const bool isPin = (command == QLatin1String("pin") || command == QLatin1String("unpin")) && arguments.size() == 2;
    if (!isList && !isAdd && !isClear && !isPin) {
        err << "Usage:\n" << usage;
        return exitUsage;
    }
    // Checked before unlocking, so a malformed id is reported without asking to unlock.
    const QUuid id = isPin ? QUuid::fromString(arguments[1]) : QUuid();
    if (isPin && id.isNull()) {
        err << "tesmor: \"" << arguments[1] << "\" is not a clip id (history list --json shows them)\n";
        return exitUsage;
    }
    // Null means the store stays locked; unlockedStore has already printed why.
    HistoryStore *store = unlockedStore();
    if (!store)
        return exitFailed;
    int status = exitOk;
    if (isList) {
        // A second argument here can only be --json, as the parsing above allows no other.
        status = list(*store, arguments.size() == 2);
    } else if (isAdd) {
        QString text = arguments[1];
        if (text == QLatin1String("-")) {
            const std::optional<QByteArray> input = readStandardInput();
            if (!input)
                return exitFailed;
            // Empty input is refused rather than added as an empty clip.
            if (input->isEmpty()) {
                err << "tesmor: standard input holds no text\n";
                return exitFailed;
            }
            text = QString::fromUtf8(*input);
        }
        // The history keeps no longer text; said here rather than dropped without a word.
        if (text.size() > HistoryStore::maxTextLength && text.trimmed().size() > HistoryStore::maxTextLength) {
            err << "tesmor: the text is longer than the history keeps (" << QLocale().toString(HistoryStore::maxTextLength)
                << " characters)\n";
            return exitFailed;
        }
        // Text over the limit only by leading or trailing whitespace passes the check above, since
        // it also measures the trimmed text. The clip gets no source app and a hash of its UTF-8
        // bytes.
        store->addText(text, std::nullopt, contentHash(text.toUtf8()));
        *changed = store;
    } else if (isPin) {
        // An unknown id fails the run without recording a change to wait for.
        if (!store->setPinned(id, command == QLatin1String("pin"))) {
            err << "tesmor: no clip in the history has the id " << arguments[1] << "\n";
            return exitFailed;
        }
        *changed = store;
    } else {
        // Passes whether --all was given; plain `clear` keeps the pinned clips.
        store->clearAll(arguments.size() == 2);
        *changed = store;
    }
    return status;
}

} // namespace

// Both the run lambda and changesWritten capture this one pointer, so a run's change is what the
// next wait sees.
CommandGroup historyCommands(std::function<HistoryStore *()> unlockedStore)
{
    auto changed = std::make_shared<QPointer<HistoryStore>>();
    return {"history", usage,
            [unlockedStore, changed](const QStringList &arguments) { return run(arguments, unlockedStore, changed); },
            [](const QStringList &arguments) { return arguments == QStringList{QStringLiteral("add"), QStringLiteral("-")}; },
            [changed] { return changesWritten(changed); }};
}

} // namespace tesmor

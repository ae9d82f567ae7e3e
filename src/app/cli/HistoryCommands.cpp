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

const char usage[] = "  history list [--json]   the clipboard history, newest first\n"
                     "  history add TEXT        add TEXT as a text clip, as if copied\n"
                     "  history add -           add the text on stdin (kept out of the process list)\n"
                     "  history clear           empty the history\n";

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
        out << locale.toString(item.createdAt.toLocalTime(), QLocale::ShortFormat) << "  " << item.displayTitle();
        if (item.appName)
            out << "  (" << *item.appName << ")";
        out << "\n";
    }
    return exitOk;
}

// The store the last run changed, until its changes are written.
using ChangedStore = std::shared_ptr<QPointer<HistoryStore>>;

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
    const bool isList = command == QLatin1String("list")
        && (arguments.size() == 1 || (arguments.size() == 2 && arguments[1] == QLatin1String("--json")));
    const bool isAdd = command == QLatin1String("add") && arguments.size() == 2;
    const bool isClear = command == QLatin1String("clear") && arguments.size() == 1;
    if (!isList && !isAdd && !isClear) {
        err << "Usage:\n" << usage;
        return exitUsage;
    }
    HistoryStore *store = unlockedStore();
    if (!store)
        return exitFailed;
    int status = exitOk;
    if (isList) {
        status = list(*store, arguments.size() == 2);
    } else if (isAdd) {
        QString text = arguments[1];
        if (text == QLatin1String("-")) {
            const std::optional<QByteArray> input = readStandardInput();
            if (!input)
                return exitFailed;
            if (input->isEmpty()) {
                err << "tesmor: standard input holds no text\n";
                return exitFailed;
            }
            text = QString::fromUtf8(*input);
        }
        store->addText(text, std::nullopt, contentHash(text.toUtf8()));
        *changed = store;
    } else {
        store->clearAll();
        *changed = store;
    }
    return status;
}

} // namespace

CommandGroup historyCommands(std::function<HistoryStore *()> unlockedStore)
{
    auto changed = std::make_shared<QPointer<HistoryStore>>();
    return {"history", usage,
            [unlockedStore, changed](const QStringList &arguments) { return run(arguments, unlockedStore, changed); },
            [](const QStringList &arguments) { return arguments == QStringList{QStringLiteral("add"), QStringLiteral("-")}; },
            [changed] { return changesWritten(changed); }};
}

} // namespace tesmor

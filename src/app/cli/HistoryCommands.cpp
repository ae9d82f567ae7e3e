#include "app/cli/HistoryCommands.h"

#include "history/HistoryStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QTextStream>

namespace tesmor {

namespace {

const char usage[] = "  history list [--json]   the clipboard history, newest first\n"
                     "  history add TEXT        add TEXT as a text clip, as if copied\n"
                     "  history clear           empty the history\n";

int list(HistoryStore &store, bool json)
{
    QTextStream out(stdout);
    if (json) {
        QJsonArray array;
        for (const HistoryItem &item : store.items())
            array.append(VaultPayload::toJson(item));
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

int run(const QStringList &arguments, const std::function<HistoryStore *()> &unlockedStore)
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
        const QString &text = arguments[1];
        store->addText(text, std::nullopt, contentHash(text.toUtf8()));
    } else {
        store->clearAll();
    }
    store->persist(true);
    return status;
}

} // namespace

CommandGroup historyCommands(std::function<HistoryStore *()> unlockedStore)
{
    return {"history", usage, [unlockedStore](const QStringList &arguments) { return run(arguments, unlockedStore); }};
}

} // namespace tesmor

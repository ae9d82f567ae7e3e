// The composition root: builds the platform services, injects them, runs the app or the CLI.
#include "app/cli/CommandLine.h"
#include "app/cli/HistoryCommands.h"
#include "app/cli/RemoteCommands.h"
#include "app/cli/SiteCommands.h"
#include "history/HistoryStore.h"
#include "history/UnlockGate.h"
#include "platform/pam/PamPresenceCheck.h"
#include "platform/pam/TerminalConversation.h"
#include "platform/proc/ProcBootClock.h"
#include "platform/secretservice/SecretServiceKeyStore.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTextStream>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <memory>

namespace {

QString dataRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Tesmor");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tesmor"));
    QCoreApplication::setApplicationName(QStringLiteral("Tesmor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TESMOR_VERSION));

    QSettings settings;
    tesmor::SecretServiceKeyStore keyStore;
    tesmor::TerminalConversation terminal;
    tesmor::PamPresenceCheck presence(terminal);
    tesmor::ProcBootClock bootClock;
    std::unique_ptr<tesmor::HistoryStore> store;

    // The command line unlocks like the app does: silently within a boot, else on the terminal.
    const auto unlockedStore = [&]() -> tesmor::HistoryStore * {
        if (!store) {
            store = std::make_unique<tesmor::HistoryStore>(
                dataRoot(), new tesmor::UnlockGate(keyStore, presence, bootClock, settings, QThreadPool::globalInstance()));
        }
        QCoro::waitFor(store->unlockOnLaunch());
        if (store->statusText() != QLatin1String("Unlocked"))
            QTextStream(stderr) << "tesmor: " << store->statusText() << "\n";
        return store->isUnlocked() ? store.get() : nullptr;
    };

    const tesmor::UnlockForCommand unlock = [&]() -> std::optional<tesmor::VaultKey> {
        const tesmor::HistoryStore *unlocked = unlockedStore();
        return unlocked ? unlocked->gate().key() : std::nullopt;
    };
    const tesmor::StorageFactory::Environment environment{dataRoot(), settings.value(QStringLiteral("tesmor.caFile")).toString()};
    return tesmor::runCommandLine(app.arguments().mid(1), {tesmor::historyCommands(unlockedStore), tesmor::siteCommands(unlock),
                                                           tesmor::remoteCommands(unlock, environment)});
}

// The CPU the clipboard monitor takes on a Wayland session while nothing is copied: the Wayland
// clipboard over data-control with the history's monitor on top, idle for a while, in rounds.
// Prints each round's share of one core and their median.
#include "history/ClipboardMonitor.h"
#include "platform/null/NullDesktop.h"
#include "platform/wayland/WaylandClipboard.h"
#include "platform/wayland/WaylandConnection.h"
#include "support/FakeMachine.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

using namespace tesmor;

namespace {

// User plus system CPU time of this process, in seconds.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int idleSeconds = arguments.value(1, QStringLiteral("60")).toInt();
    const int rounds = std::max(1, arguments.value(2, QStringLiteral("3")).toInt());

    const std::unique_ptr<WaylandConnection> connection = WaylandConnection::connectToSession();
    if (!connection) {
        std::fprintf(stderr, "bench_wayland_idle: no Wayland compositor at $WAYLAND_DISPLAY\n");
        return 1;
    }
    WaylandClipboard clipboard(connection.get());
    if (!clipboard.canMonitor()) {
        std::fprintf(stderr, "bench_wayland_idle: the compositor offers no data-control protocol\n");
        return 1;
    }
    FakeMachine machine;
    const std::unique_ptr<HistoryStore> store = machine.unlockedStore();
    NullActiveWindow activeWindow;
    ClipboardMonitor monitor(*store, clipboard, activeWindow);
    monitor.start();

    QList<double> shares;
    for (int round = 0; round < rounds; ++round) {
        const double before = cpuSeconds();
        QTimer::singleShot(idleSeconds * 1000, &app, &QCoreApplication::quit);
        app.exec();
        shares.append(100.0 * (cpuSeconds() - before) / idleSeconds);
        std::printf("round %d: idle CPU over %d s: %.4f %% of one core\n", round + 1, idleSeconds, shares.last());
    }
    std::sort(shares.begin(), shares.end());
    std::printf("idle CPU of the Wayland clipboard monitor, median of %d rounds: %.4f %% of one core "
                "(goal: under 0.1 %%)\n",
                rounds, shares[shares.size() / 2]);
    return 0;
}

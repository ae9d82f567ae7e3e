// The CPU the clipboard monitor takes on a Wayland session while nothing is copied, idle for a
// while, in rounds: the history's monitor on the Wayland clipboard over data-control ("wayland"),
// or on GNOME Shell ("gnome") on the clipboard, front window, hot keys and top-bar menu that
// Tesmor's shell extension serves. Prints each round's share of one core and their median.
#include "history/ClipboardMonitor.h"
#include "platform/null/NullDesktop.h"
#include "platform/DesktopEntryLookup.h"
#include "platform/gnome/GnomeClipboard.h"
#include "platform/gnome/GnomeDesktop.h"
#include "platform/gnome/GnomeIndicator.h"
#include "platform/gnome/GnomeShell.h"
#include "platform/wayland/WaylandClipboard.h"
#include "platform/wayland/WaylandConnection.h"
#include "support/FakeMachine.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

using namespace tesmor;

namespace {

// User plus system CPU time of this process, in seconds.
double cpuSeconds()
{
    // RUSAGE_SELF counts every thread of this process, so the monitor's own threads land in the
    // figure too. Seconds and microseconds are summed separately, e.g. 1 s 500,000 µs user plus 0
    // s 250,000 µs system gives 1.75.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// No desktop entries: the front window's app id is taken as the shell gives it.
class NoDesktopEntries final : public DesktopEntryLookup {
public:
    std::optional<DesktopEntry> byWindowClass(const QString &) const override { return {}; }
    std::optional<DesktopEntry> byExecutable(const QString &) const override { return {}; }
    std::optional<DesktopEntry> byDesktopId(const QString &) const override { return {}; }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int idleSeconds = arguments.value(1, QStringLiteral("60")).toInt();
    // A zero or unreadable round count becomes 1, so at least one share is taken and the median
    // index below stays in range.
    const int rounds = std::max(1, arguments.value(2, QStringLiteral("3")).toInt());

    // Only the exact word "gnome" picks the shell path; anything else, or nothing, measures the
    // Wayland data-control path.
    const bool gnome = arguments.value(3) == QLatin1String("gnome");
    FakeMachine machine;
    const std::unique_ptr<HistoryStore> store = machine.unlockedStore();
    std::unique_ptr<WaylandConnection> connection;
    std::unique_ptr<GnomeShell> shell;
    std::unique_ptr<Clipboard> clipboard;
    // Starts as the null window so the monitor always has one; only the GNOME path replaces it.
    std::unique_ptr<ActiveWindow> activeWindow = std::make_unique<NullActiveWindow>();
    std::unique_ptr<GnomeGlobalHotkeys> hotkeys;
    std::unique_ptr<GnomeIndicator> indicator;
    NoDesktopEntries desktopEntries;
    if (gnome) {
        shell = std::make_unique<GnomeShell>(QDBusConnection::sessionBus());
        // Runs the event loop until the shell reports a change of availability or 30 s pass,
        // whichever comes first. A change to unavailable also ends the wait, and the check below
        // then fails.
        QTimer giveUp;
        giveUp.setSingleShot(true);
        QObject::connect(&giveUp, &QTimer::timeout, &app, &QCoreApplication::quit);
        QObject::connect(shell.get(), &GnomeShell::availableChanged, &app, &QCoreApplication::quit);
        giveUp.start(30'000);
        app.exec();
        if (!shell->isAvailable()) {
            std::fprintf(stderr, "bench_wayland_idle: Tesmor's GNOME Shell extension does not answer on the session bus\n");
            return 1;
        }
        // The shell is set up unlocked with one hot key grabbed and a two-entry menu, so the idle
        // figure includes what these keep alive; the hot key's callback does nothing.
        shell->setLocked(false);
        clipboard = std::make_unique<GnomeClipboard>(*shell);
        activeWindow = std::make_unique<GnomeActiveWindow>(*shell, desktopEntries);
        hotkeys = std::make_unique<GnomeGlobalHotkeys>(*shell);
        hotkeys->grab({{1, Qt::META | Qt::SHIFT | Qt::Key_C, QStringLiteral("toggle"), {}}}, [](int) {});
        indicator = std::make_unique<GnomeIndicator>(*shell);
        indicator->setMenu({{.label = QStringLiteral("Clipboard History")}, {.label = QStringLiteral("Quit Tesmor")}}, false);
    } else {
        connection = WaylandConnection::connectToSession();
        if (!connection) {
            std::fprintf(stderr, "bench_wayland_idle: no Wayland compositor at $WAYLAND_DISPLAY\n");
            return 1;
        }
        auto waylandClipboard = std::make_unique<WaylandClipboard>(connection.get());
        // Checked on the concrete type before ownership moves into the base pointer.
        if (!waylandClipboard->canMonitor()) {
            std::fprintf(stderr, "bench_wayland_idle: the compositor offers no data-control protocol\n");
            return 1;
        }
        clipboard = std::move(waylandClipboard);
    }
    // The monitor is declared after the store, clipboard and window it refers to, so it is
    // destroyed before them.
    ClipboardMonitor monitor(*store, *clipboard, *activeWindow);
    monitor.start();

    QList<double> shares;
    for (int round = 0; round < rounds; ++round) {
        // Each round runs the event loop for idleSeconds and then quits; the share is CPU over
        // wall time, e.g. 0.03 s over 60 s gives 0.05 %.
        const double before = cpuSeconds();
        QTimer::singleShot(idleSeconds * 1000, &app, &QCoreApplication::quit);
        app.exec();
        shares.append(100.0 * (cpuSeconds() - before) / idleSeconds);
        std::printf("round %d: idle CPU over %d s: %.4f %% of one core\n", round + 1, idleSeconds, shares.last());
    }
    // Sorted so that index size/2 is the median; with an even count it is the upper middle value,
    // e.g. index 2 of 4.
    std::sort(shares.begin(), shares.end());
    std::printf("idle CPU of the clipboard monitor on %s, median of %d rounds: %.4f %% of one core "
                "(goal: under 0.1 %%)\n",
                gnome ? "GNOME Shell" : "Wayland", rounds, shares[shares.size() / 2]);
    return 0;
}

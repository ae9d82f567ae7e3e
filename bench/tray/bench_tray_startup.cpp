// The tray application starting with a large history: 10,000 text records of 1,000 characters and
// 100 (pinned) of 1,000,000 unless told, written into its vault beforehand. Over a few starts: the
// time from process start to the first answer of `tesmor history list` (which waits for the vault
// to be loaded) and the longest the UI thread left a request unanswered meanwhile; then with the
// overlay opened (its search texts made) the same longest wait; the resident memory once settled,
// before and with the overlay open, against the text held.
//   bench_tray_startup TESMOR_BINARY [small records=10000] [large records=100] [starts=3]
// The UI thread is probed through the tray icon: a property of the icon's D-Bus object, which that
// thread serves, is asked for again and again; the longest round trip bounds its longest slice from
// below (to within the probe's own period of a few milliseconds).
// Runs on a test desktop of its own (tray_startup.sh starts it and the tray host).
#include "support/ClipboardBench.h"

#include "history/HistoryItem.h"
#include "history/HistoryStore.h"
#include "history/VaultFile.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

using namespace tesmor;

namespace {

QList<HistoryItem> makeHistory(int small, int large)
{
    QList<HistoryItem> items;
    const auto add = [&](int number, int characters, bool pinned) {
        HistoryItem item;
        item.id = QUuid::createUuid();
        item.createdAt = QDateTime::currentDateTimeUtc().addSecs(-number);
        item.text = ClipText::fromUtf8(clipText(number, characters));
        item.byteSize = item.text->size();
        item.contentHash = contentHash(item.text->utf8());
        item.pinned = pinned;
        items.append(item);
    };
    // The large ones are pinned: the history keeps at most 10,000 others.
    for (int i = 0; i < large; ++i)
        add(small + i, 1'000'000, true);
    for (int i = 0; i < small; ++i)
        add(i, 1'000, false);
    return items;
}

// The tray icon's D-Bus service of process `pid`, once it is registered; empty after 30 s.
QString trayService(qint64 pid)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30'000) {
        QDBusMessage get = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("RegisteredStatusNotifierItems");
        const QDBusMessage reply = bus.call(get);
        const QStringList items = reply.arguments().value(0).value<QDBusVariant>().variant().toStringList();
        for (const QString &item : items) {
            const QString service = item.section(QLatin1Char('/'), 0, 0);
            if (bus.interface()->servicePid(service).value() == pid)
                return service;
        }
        QThread::msleep(5);
    }
    return {};
}

// Asks the tray icon's object for a property again and again on a thread of its own; `longest`
// is the longest round trip since the last reset.
class Probe {
public:
    explicit Probe(QString service) : m_service(std::move(service)), m_thread([this] { run(); }) {}
    ~Probe()
    {
        m_stop = true;
        m_thread.join();
    }
    double takeLongest() { return double(m_longest.exchange(0)) / 1e6; }

private:
    void run()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        QDBusMessage get = QDBusMessage::createMethodCall(m_service, QStringLiteral("/StatusNotifierItem"),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Id");
        while (!m_stop) {
            QElapsedTimer clock;
            clock.start();
            bus.call(get, QDBus::Block, 60'000);
            const qint64 spent = clock.nsecsElapsed();
            qint64 longest = m_longest.load();
            while (spent > longest && !m_longest.compare_exchange_weak(longest, spent)) {
            }
            QThread::msleep(2);
        }
    }

    QString m_service;
    std::atomic<bool> m_stop = false;
    std::atomic<qint64> m_longest = 0;
    std::thread m_thread;
};

class Tray : public TesmorProcesses {
public:
    using TesmorProcesses::TesmorProcesses;

    struct Start {
        double firstAnswerMs = 0;
        double longestWhileLoadingMs = 0;
        double longestWithOverlayMs = 0;
        double settledMiB = 0;
        double withOverlayMiB = 0;
    };

    Start measure() const
    {
        Start figures;
        QProcess tray;
        QElapsedTimer clock;
        launch(tray, clock);
        const QString service = trayService(tray.processId());
        if (service.isEmpty())
            qFatal("the tray icon did not show up");
        Probe probe(service);
        waitUntilListening(clock);
        run({QStringLiteral("history"), QStringLiteral("list")});
        figures.firstAnswerMs = double(clock.nsecsElapsed()) / 1e6;
        figures.longestWhileLoadingMs = probe.takeLongest();
        QThread::sleep(3); // what the load freed is given back by then
        figures.settledMiB = statusMegabytes(tray.processId(), "VmRSS");
        probe.takeLongest();
        run({QStringLiteral("toggle")});
        QThread::sleep(5); // the search texts are made on a worker
        figures.longestWithOverlayMs = probe.takeLongest();
        figures.withOverlayMiB = statusMegabytes(tray.processId(), "VmRSS");
        run({QStringLiteral("toggle")});
        quit(tray);
        return figures;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as soon as it is known
    const QStringList arguments = app.arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: bench_tray_startup TESMOR_BINARY [small records] [large records] [starts]\n");
        return 2;
    }
    const int small = arguments.value(2, QStringLiteral("10000")).toInt();
    const int large = arguments.value(3, QStringLiteral("100")).toInt();
    const int starts = arguments.value(4, QStringLiteral("3")).toInt();

    QTemporaryDir home;
    const VaultKey key = VaultKey::generate();
    const QProcessEnvironment env = unlockedTesmorEnvironment(home, key);
    QSettings(home.filePath(QStringLiteral("config/Tesmor/Tesmor.conf")), QSettings::IniFormat)
        .setValue(QLatin1String(HistoryRetention::limitSetting), HistoryRetention::maxLimit);
    double textMiB = 0;
    {
        const QList<HistoryItem> items = makeHistory(small, large);
        for (const HistoryItem &item : items)
            textMiB += double(item.byteSize) / (1024.0 * 1024.0);
        const QString root = home.filePath(QStringLiteral("data/Tesmor"));
        QDir().mkpath(root);
        VaultFile(root).write(items, key);
    }

    const Tray tray(arguments[1], env);
    QList<double> answers, loading, overlay, settled, opened;
    for (int i = 0; i < starts; ++i) {
        const Tray::Start figures = tray.measure();
        std::printf("start %d: first answer %.0f ms, longest UI wait %.1f ms while loading, %.1f ms with the overlay "
                    "open; resident %.0f MiB settled, %.0f MiB with the overlay open\n",
                    i + 1, figures.firstAnswerMs, figures.longestWhileLoadingMs, figures.longestWithOverlayMs,
                    figures.settledMiB, figures.withOverlayMiB);
        answers.append(figures.firstAnswerMs);
        loading.append(figures.longestWhileLoadingMs);
        overlay.append(figures.longestWithOverlayMs);
        settled.append(figures.settledMiB);
        opened.append(figures.withOverlayMiB);
    }
    std::printf("%d records of 1,000 characters and %d of 1,000,000 (%.0f MiB of text), medians of %d starts:\n"
                "  start to first answer %.0f ms; longest UI wait %.1f ms while loading, %.1f ms with the overlay open "
                "(goal: 16 ms)\n"
                "  resident memory %.0f MiB settled (%.2f x the text), %.0f MiB with the overlay open (%.2f x; goal: 3)\n",
                small, large, textMiB, starts, median(answers), median(loading), median(overlay), median(settled),
                median(settled) / textMiB, median(opened), median(opened) / textMiB);
    return 0;
}

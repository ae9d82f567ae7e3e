// The tray application's start-up and idle cost, measured on the test desktop (tests/peers desktop
// and tray): starts the real binary N times and prints the time from process start to its tray
// icon being registered, then lets one instance idle for a while and prints its CPU use.
//   bench_tray TESMOR_BINARY [starts=10] [idle seconds=60]
// The unlock prompt is not part of the start-up figure: run it after one `tesmor history ...` on
// the terminal so that the launch unlocks silently, or let the prompt wait.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

class Registrations : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void registered(const QString &service) { Q_EMIT itemRegistered(service); }

Q_SIGNALS:
    void itemRegistered(const QString &service);
};

// User plus system CPU time of a process, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = stat.readAll().split(')').value(1).trimmed().split(' ');
    // After the command name: state is field 3, utime 14, stime 15 (1-based in proc(5)).
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

bool quit(const QString &binary, const QProcessEnvironment &env, QProcess &tray)
{
    QProcess quitter;
    quitter.setProcessEnvironment(env);
    quitter.start(binary, {QStringLiteral("quit")});
    return quitter.waitForFinished(30'000) && tray.waitForFinished(30'000);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: bench_tray TESMOR_BINARY [starts] [idle seconds]\n");
        return 2;
    }
    const QString binary = arguments[1];
    const int starts = arguments.value(2, QStringLiteral("10")).toInt();
    const int idleSeconds = arguments.value(3, QStringLiteral("60")).toInt();

    Registrations registrations;
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    if (!QDBusConnection::sessionBus().connect(watcher, QStringLiteral("/StatusNotifierWatcher"), watcher,
                                               QStringLiteral("StatusNotifierItemRegistered"), &registrations,
                                               SLOT(registered(QString)))) {
        std::fprintf(stderr, "bench_tray: no tray watcher on the session bus (start tests/peers/tray.sh)\n");
        return 1;
    }
    QTemporaryDir runtime;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());

    QList<double> startMs;
    for (int i = 0; i < starts; ++i) {
        QSignalSpy registered(&registrations, &Registrations::itemRegistered);
        QProcess tray;
        tray.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        tray.start(binary, {});
        if (!registered.wait(30'000)) {
            std::fprintf(stderr, "bench_tray: the tray icon did not show up\n");
            return 1;
        }
        startMs.append(double(clock.nsecsElapsed()) / 1e6);
        const bool last = i + 1 == starts;
        if (last) {
            const double before = cpuSeconds(tray.processId());
            QTimer::singleShot(idleSeconds * 1000, &app, &QCoreApplication::quit);
            app.exec();
            const double used = cpuSeconds(tray.processId()) - before;
            std::printf("idle CPU over %d s: %.3f %% of one core (goal: under 0.5 %%)\n", idleSeconds,
                        100.0 * used / idleSeconds);
        }
        if (!quit(binary, env, tray)) {
            std::fprintf(stderr, "bench_tray: the tray did not quit\n");
            return 1;
        }
    }
    std::sort(startMs.begin(), startMs.end());
    std::printf("start to tray icon, %d starts: median %.1f ms, best %.1f ms, worst %.1f ms (goal: under 300 ms)\n",
                int(startMs.size()), startMs[startMs.size() / 2], startMs.first(), startMs.last());
    return 0;
}

#include "bench_tray.moc"

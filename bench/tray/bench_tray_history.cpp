// The tray application with a full history (100 text records of 1,000,000 characters unless
// told): resident memory at its peak while the history fills through the clipboard, then, over a
// few starts with the full history, the time from process start to the tray icon and to the
// first answer of `tesmor history list` (which waits for the vault to be loaded), the peak
// resident memory during the load and the resident memory once it settled.
//   bench_tray_history TESMOR_BINARY [records=100] [characters=1000000] [starts=3]
// Runs on a test desktop of its own (tray_history.sh starts it and the tray host); the vault key is put into that
// desktop's keyring and this boot is marked as unlocked, so every start unlocks silently.
#include "support/ClipboardBench.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

class Bench : public TesmorProcesses {
public:
    using TesmorProcesses::TesmorProcesses;

    // Starts the tray; answers the milliseconds to its first answer.
    double start(QProcess &tray) const
    {
        QElapsedTimer clock;
        launch(tray, clock);
        waitUntilListening(clock);
        run({QStringLiteral("history"), QStringLiteral("list")});
        return double(clock.nsecsElapsed()) / 1e6;
    }

    // The first line of `history list`.
    QByteArray front() const
    {
        QByteArray out;
        run({QStringLiteral("history"), QStringLiteral("list")}, &out);
        return out.left(out.indexOf('\n'));
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as soon as it is known
    const QStringList arguments = app.arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: bench_tray_history TESMOR_BINARY [records] [characters] [starts]\n");
        return 2;
    }
    const int records = arguments.value(2, QStringLiteral("100")).toInt();
    const int characters = arguments.value(3, QStringLiteral("1000000")).toInt();
    const int starts = arguments.value(4, QStringLiteral("3")).toInt();

    QTemporaryDir home;
    const QProcessEnvironment env = unlockedTesmorEnvironment(home);
    const Bench bench(arguments[1], env);
    {
        QProcess tray;
        bench.start(tray);
        const double before = statusMegabytes(tray.processId(), "VmRSS");
        QElapsedTimer filling;
        filling.start();
        for (int i = 0; i < records; ++i) {
            const QByteArray text = clipText(i, characters);
            QProcess xclip;
            xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")});
            xclip.write(text);
            xclip.closeWriteChannel();
            xclip.waitForFinished(30'000); // it goes on serving the selection in the background
            const QByteArray marker = text.left(8);
            while (!bench.front().contains(marker))
                QThread::msleep(20);
        }
        std::printf("filling %d records of %d characters through the clipboard: %.1f s; resident memory %.0f MiB before, "
                    "peak %.0f MiB, %.0f MiB after\n",
                    records, characters, filling.elapsed() / 1000.0, before, statusMegabytes(tray.processId(), "VmHWM"),
                    statusMegabytes(tray.processId(), "VmRSS"));
        bench.quit(tray);
    }

    QList<double> answers, peaks, settled;
    for (int i = 0; i < starts; ++i) {
        QProcess tray;
        answers.append(bench.start(tray));
        QThread::sleep(3); // what the load freed is given back by then
        peaks.append(statusMegabytes(tray.processId(), "VmHWM"));
        settled.append(statusMegabytes(tray.processId(), "VmRSS"));
        bench.quit(tray);
    }
    const double textMegabytes = double(records) * characters / (1024.0 * 1024.0);
    std::printf("with the full history (%.0f MiB of text), medians of %d starts: start to first answer %.0f ms; "
                "resident memory peak during the load %.0f MiB, settled %.0f MiB (%.1f x the text)\n",
                textMegabytes, starts, median(answers), median(peaks), median(settled), median(settled) / textMegabytes);
    return 0;
}

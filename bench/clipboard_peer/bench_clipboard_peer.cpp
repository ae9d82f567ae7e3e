// Tesmor's clipboard history next to a peer clipboard manager, CopyQ, in the same run on the same
// test desktop, each with a home of its own: filling the history with RECORDS texts of CHARACTERS
// characters through each one's command line, a read of the newest clip, the first answer after
// a restart with the full history, and the resident memory once settled. Prints both figures and
// Tesmor's ratio to CopyQ's (1 or below meets the goal), as medians of TESMOR_BENCH_ROUNDS rounds
// (at least 2) that alternate which one goes first.
//   bench_clipboard_peer TESMOR_BINARY [records=100] [characters=1000000] [settle seconds=5]
// clipboard_peer.sh builds Tesmor and starts the test desktop and tray host.
#include "support/ClipboardBench.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// One clipboard manager as its command line drives it.
struct Peer {
    QString name;
    QString program;
    QStringList serverArguments;
    QStringList add;   // adds the text on standard input
    QStringList read;  // prints the newest clip, or some of the history; fails while not ready
    QStringList quit;
    QProcessEnvironment env;
    // A file the server makes once it takes commands (empty: none). Tesmor's command line runs a
    // command on its own when no instance listens yet, which would not measure the server.
    QString readyFile = {};

    // Runs one command; false when it fails or takes over two minutes.
    bool run(const QStringList &arguments, const QByteArray &input = {}) const
    {
        QProcess command;
        command.setProcessEnvironment(env);
        command.start(program, arguments);
        command.write(input);
        command.closeWriteChannel();
        return command.waitForFinished(120'000) && command.exitStatus() == QProcess::NormalExit && command.exitCode() == 0;
    }

    // Starts the server; answers the seconds until a read succeeds (the history is loaded then).
    double start(QProcess &server) const
    {
        server.setProcessEnvironment(env);
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer clock;
        clock.start();
        if (!readyFile.isEmpty())
            QFile::remove(readyFile);
        server.start(program, serverArguments);
        while (!readyFile.isEmpty() && !QFile::exists(readyFile)) {
            if (clock.elapsed() > 120'000)
                qFatal("%s did not start", qPrintable(name));
            QThread::msleep(2);
        }
        while (!run(read)) {
            if (clock.elapsed() > 120'000)
                qFatal("%s did not answer", qPrintable(name));
        }
        return double(clock.nsecsElapsed()) / 1e9;
    }

    void stop(QProcess &server) const
    {
        run(quit);
        if (!server.waitForFinished(60'000))
            qFatal("%s did not quit", qPrintable(name));
    }
};

struct Figures {
    double firstAnswer = 0;
    double read = 0;
    double fill = 0;
    double settledMiB = 0;
};

double median(const QList<Figures> &rounds, double Figures::*figure)
{
    QList<double> values;
    for (const Figures &round : rounds)
        values.append(round.*figure);
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double seconds(const std::function<void()> &work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    return double(clock.nsecsElapsed()) / 1e9;
}

Figures measure(const Peer &peer, const QList<QByteArray> &clips, int settleSeconds)
{
    Figures figures;
    {
        QProcess server;
        peer.start(server);
        figures.fill = seconds([&] {
            for (const QByteArray &clip : clips) {
                if (!peer.run(peer.add, clip))
                    qFatal("%s could not add a clip", qPrintable(peer.name));
            }
        });
        figures.read = seconds([&] { peer.run(peer.read); });
        peer.stop(server);
    }
    QProcess server;
    figures.firstAnswer = peer.start(server);
    QThread::sleep(settleSeconds); // settling is the figure: no event marks its end
    figures.settledMiB = statusMegabytes(server.processId(), "VmRSS");
    peer.stop(server);
    return figures;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: bench_clipboard_peer TESMOR_BINARY [records] [characters] [settle seconds]\n");
        return 2;
    }
    const int records = arguments.value(2, QStringLiteral("100")).toInt();
    const int characters = arguments.value(3, QStringLiteral("1000000")).toInt();
    const int settle = arguments.value(4, QStringLiteral("5")).toInt();
    QList<QByteArray> clips;
    for (int i = 0; i < records; ++i)
        clips.append(clipText(i, characters));

    // Rounds alternate which manager goes first (the second finds a warm page cache, or pays for
    // the first one's writes); each round starts both from a home of their own.
    const int rounds = std::max(2, qEnvironmentVariableIntValue("TESMOR_BENCH_ROUNDS"));
    QList<Figures> ourRounds;
    QList<Figures> theirRounds;
    for (int round = 0; round < rounds; ++round) {
        QTemporaryDir tesmorHome;
        const QProcessEnvironment tesmorEnv = unlockedTesmorEnvironment(tesmorHome);
        const Peer tesmor{QStringLiteral("Tesmor"), arguments[1], {},
                          {QStringLiteral("history"), QStringLiteral("add"), QStringLiteral("-")},
                          {QStringLiteral("history"), QStringLiteral("list")}, {QStringLiteral("quit")}, tesmorEnv,
                          tesmorEnv.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/com.vorlake.Tesmor.socket")};

        // CopyQ in a throwaway home: neither the user's settings nor its history are touched.
        QTemporaryDir copyqHome;
        QProcessEnvironment copyqEnv = QProcessEnvironment::systemEnvironment();
        copyqEnv.insert(QStringLiteral("HOME"), copyqHome.path());
        copyqEnv.insert(QStringLiteral("XDG_CONFIG_HOME"), copyqHome.filePath(QStringLiteral("config")));
        copyqEnv.insert(QStringLiteral("XDG_DATA_HOME"), copyqHome.filePath(QStringLiteral("data")));
        copyqEnv.insert(QStringLiteral("XDG_CACHE_HOME"), copyqHome.filePath(QStringLiteral("cache")));
        const Peer copyq{QStringLiteral("CopyQ"), QStringLiteral("copyq"), {},
                         {QStringLiteral("add"), QStringLiteral("-")},
                         {QStringLiteral("read"), QStringLiteral("0")}, {QStringLiteral("exit")}, copyqEnv};

        const bool tesmorFirst = round % 2 == 0;
        for (const Peer *peer : tesmorFirst ? QList<const Peer *>{&tesmor, &copyq} : QList<const Peer *>{&copyq, &tesmor}) {
            const Figures figures = measure(*peer, clips, settle);
            (peer == &tesmor ? ourRounds : theirRounds).append(figures);
            std::printf("round %d (%s first): %-6s first answer %.3f s, read %.3f s, fill %.3f s, settled %.1f MiB\n",
                        round + 1, tesmorFirst ? "Tesmor" : "CopyQ", qPrintable(peer->name), figures.firstAnswer,
                        figures.read, figures.fill, figures.settledMiB);
            std::fflush(stdout);
        }
    }

    std::printf("%d clips of %d characters, medians of %d rounds %10s %10s %8s\n", records, characters, rounds, "Tesmor",
                "CopyQ", "ratio");
    const auto line = [&](const char *what, double Figures::*figure) {
        const double ours = median(ourRounds, figure);
        const double theirs = median(theirRounds, figure);
        std::printf("%-50s %10.3f %10.3f %8.2f\n", what, ours, theirs, theirs > 0 ? ours / theirs : 0.0);
    };
    line("first answer after restart (s)", &Figures::firstAnswer);
    line("a read (s)", &Figures::read);
    line("filling the history (s)", &Figures::fill);
    line("settled memory (MiB)", &Figures::settledMiB);
    return 0;
}

// Tesmor's clipboard history next to a peer clipboard manager, CopyQ, in the same run on the same
// test desktop, each with a home of its own: filling the history with RECORDS texts of CHARACTERS
// characters through each one's command line, a read of the newest clip, the first answer after
// a restart with the full history, and the resident memory once settled. Prints both figures and
// Tesmor's ratio to CopyQ's (1 or below meets the goal).
//   bench_clipboard_peer TESMOR_BINARY [records=100] [characters=1000000] [settle seconds=5]
// clipboard_peer.sh builds Tesmor and starts the test desktop and tray host.
#include "support/ClipboardBench.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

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

    const Figures ours = measure(tesmor, clips, settle);
    const Figures theirs = measure(copyq, clips, settle);
    std::printf("%d clips of %d characters        %10s %10s %8s\n", records, characters, "Tesmor", "CopyQ", "ratio");
    const auto line = [](const char *what, double a, double b) {
        std::printf("%-34s %10.3f %10.3f %8.2f\n", what, a, b, b > 0 ? a / b : 0.0);
    };
    line("first answer after restart (s)", ours.firstAnswer, theirs.firstAnswer);
    line("a read (s)", ours.read, theirs.read);
    line("filling the history (s)", ours.fill, theirs.fill);
    line("settled memory (MiB)", ours.settledMiB, theirs.settledMiB);
    return 0;
}

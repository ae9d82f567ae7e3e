/*
 * Carries out the commands a second `tesmor` start hands to the running instance.
 * runInstanceCommand picks by the first argument: the built-in actions call AppDelegate at once,
 * and a command group runs only once the history store is loaded, with stdin, stdout and stderr
 * diverted by DivertedStreams so that what it writes travels back in the reply.
 * instanceOnlyCommands gives the same names runners that only report that Tesmor is not running.
 * parseCaptureArguments serves both paths, so capture's usage errors read the same with or without
 * an instance.
 */
#include "app/InstanceCommands.h"

#include "app/AppDelegate.h"
#include "app/cli/SiteCommands.h"
#include "history/HistoryStore.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace tesmor {

namespace {

// Shared by the dispatch below and instanceOnlyCommands, so each command has the same name in both
// places.
const char toggleName[] = "toggle";
const char captureName[] = "capture";
const char filesName[] = "files";
const char quitName[] = "quit";
const char settingsName[] = "settings";

// A command group reads stdin and writes to stdout and stderr; while it runs here, all three are
// diverted to memory files: the input the client forwarded, and the output that goes back to it.
// The group runs start to end on this thread, so nothing else of this process uses them in
// between (except a stray warning of another thread).
class DivertedStreams {
public:
    explicit DivertedStreams(const QByteArray &input)
    {
        // Flushed before dup2 so that bytes already buffered by stdio reach the real streams and
        // not the memory files.
        std::fflush(stdout);
        std::fflush(stderr);
        for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            Stream &diverted = m_streams[stream];
            // stdin's memory file starts with the forwarded input; stdout's and stderr's start
            // empty.
            diverted.memory = memoryFileWith(stream == STDIN_FILENO ? QByteArrayView(input) : QByteArrayView());
            // Without a memory file this stream stays undiverted, and `saved` stays -1 so that
            // restore() leaves it alone.
            if (diverted.memory < 0)
                continue;
            // The copy keeps the original descriptor open so that restore() can put it back; the
            // stream is diverted only when the copy exists.
            diverted.saved = ::dup(stream);
            if (diverted.saved >= 0)
                ::dup2(diverted.memory, stream);
        }
    }

    ~DivertedStreams()
    {
        // Covers a path that never reached take(); after take() this finds nothing to restore.
        restore();
        for (Stream &diverted : m_streams) {
            if (diverted.memory >= 0)
                ::close(diverted.memory);
        }
    }

    DivertedStreams(const DivertedStreams &) = delete;
    DivertedStreams &operator=(const DivertedStreams &) = delete;

    // Puts the streams back and answers what was written to stdout and stderr.
    std::pair<QByteArray, QByteArray> take()
    {
        restore();
        return {contents(m_streams[STDOUT_FILENO].memory), contents(m_streams[STDERR_FILENO].memory)};
    }

private:
    struct Stream {
        int memory = -1;
        int saved = -1;
    };

    void restore()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            Stream &diverted = m_streams[stream];
            if (diverted.saved >= 0) {
                ::dup2(diverted.saved, stream);
                ::close(diverted.saved);
                // Back to -1, so a second restore() (take() and then the destructor) does nothing.
                diverted.saved = -1;
            }
        }
    }

    static QByteArray contents(int memory)
    {
        QByteArray bytes;
        // The command's writes left the offset at the end, so reading starts over from 0; a failed
        // seek gives empty output.
        if (memory < 0 || ::lseek(memory, 0, SEEK_SET) != 0)
            return bytes;
        char buffer[65536];
        ssize_t got;
        while ((got = ::read(memory, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, got);
        return bytes;
    }

    // Indexed by descriptor number: 0 stdin, 1 stdout, 2 stderr.
    Stream m_streams[3];
};

// Usage errors are told before anything else, whether or not Tesmor runs.
CommandGroup captureNotRunning()
{
    // Unlike the other commands, capture checks its arguments first: `capture --bogus` exits with
    // exitUsage, and only valid arguments end in exitFailed.
    return {captureName,
            "  capture [--region | --screen | --window] [--delay SECONDS]\n"
            "                          capture a region (the default), the whole screen or the active\n"
            "                          window, after SECONDS (0 to 60), and upload it\n",
            [](const QStringList &arguments) {
                const auto parsed = parseCaptureArguments(arguments);
                if (const QString *error = std::get_if<QString>(&parsed)) {
                    std::fprintf(stderr, "tesmor: %s\n", qPrintable(*error));
                    return int(exitUsage);
                }
                std::fputs("tesmor: Tesmor is not running (start it with `tesmor`)\n", stderr);
                return int(exitFailed);
            }};
}

CommandGroup notRunning(const char *name, const char *usage)
{
    return {name, usage, [](const QStringList &) {
                std::fputs("tesmor: Tesmor is not running (start it with `tesmor`)\n", stderr);
                return int(exitFailed);
            }};
}

} // namespace

QList<CommandGroup> instanceOnlyCommands()
{
    return {
        notRunning(toggleName, "  toggle                  open or close the clipboard overlay of the running Tesmor\n"),
        captureNotRunning(),
        notRunning(filesName, "  files                   open the file browser\n"),
        notRunning(settingsName, "  settings                open the settings window\n"),
        notRunning(quitName, "  quit                    quit the running Tesmor (the history is written first)\n"),
    };
}

// Example: {"--screen", "--delay", "5"} gives screen mode and a 5 second delay; an empty list
// gives the request's own defaults. A second mode, a second --delay or any other argument is an
// error.
std::variant<CaptureRequest, QString> parseCaptureArguments(const QStringList &arguments)
{
    CaptureRequest request;
    bool modeGiven = false;
    bool delayGiven = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        static const QList<std::pair<QString, CaptureMode>> modes{{QStringLiteral("--region"), CaptureMode::region},
                                                                   {QStringLiteral("--screen"), CaptureMode::screen},
                                                                   {QStringLiteral("--window"), CaptureMode::window}};
        const auto mode = std::find_if(modes.cbegin(), modes.cend(), [&](const auto &known) { return known.first == argument; });
        if (mode != modes.cend()) {
            if (modeGiven)
                return QStringLiteral("capture takes one of --region, --screen and --window");
            modeGiven = true;
            request.mode = mode->second;
            continue;
        }
        if (argument != QLatin1String("--delay"))
            return QStringLiteral("capture: unknown argument \"%1\" (see tesmor --help)").arg(argument);
        // A --delay that is the last argument has no value to read.
        if (delayGiven || i + 1 == arguments.size())
            return QStringLiteral("capture takes one --delay SECONDS");
        delayGiven = true;
        bool isNumber = false;
        const QString seconds = arguments.at(++i);
        const int delay = seconds.toInt(&isNumber);
        // isNumber is tested first, so at(0) is never reached on an empty string; the digit test
        // turns away text such as "+5" that toInt would still read as 5.
        if (!isNumber || delay < 0 || delay > CaptureRequest::longestDelay.count() || !seconds.at(0).isDigit())
            return QStringLiteral("capture: --delay takes whole seconds from 0 to %1, not \"%2\"")
                .arg(CaptureRequest::longestDelay.count())
                .arg(seconds);
        request.delay = std::chrono::seconds(delay);
    }
    return request;
}

QCoro::Task<InstanceReply> runInstanceCommand(AppDelegate &app, const QList<CommandGroup> &groups, QStringList arguments,
                                              QByteArray input, InstanceServer::Notice notice)
{
    // value(0) is empty when there are no arguments, which counts as the clipboard action;
    // `toggle` with arguments goes on to the instance-only check below.
    const QString command = arguments.value(0);
    const bool bare = arguments.size() <= 1;
    if (command.isEmpty() || (command == QLatin1String(toggleName) && bare)) {
        app.handleClipboardAction();
        co_return InstanceReply{};
    }
    // Checked before the instance-only loop, since capture is the one instance-only command that
    // takes arguments.
    if (command == QLatin1String(captureName)) {
        const auto parsed = parseCaptureArguments(arguments.mid(1));
        if (const QString *error = std::get_if<QString>(&parsed))
            co_return InstanceReply{exitUsage, {}, "tesmor: " + error->toUtf8() + "\n", false};
        app.handleCaptureAction(std::get<CaptureRequest>(parsed));
        co_return InstanceReply{};
    }
    if (command == QLatin1String(filesName) && bare) {
        app.handleFilesAction();
        co_return InstanceReply{};
    }
    if (command == QLatin1String(settingsName) && bare) {
        app.handleSettingsAction();
        co_return InstanceReply{};
    }
    if (command == QLatin1String(quitName) && bare) {
        // Queued, so that the answer is on its way before the event loop ends.
        QMetaObject::invokeMethod(&app, &AppDelegate::quitRequested, Qt::QueuedConnection);
        // closesWithProcess keeps the client connected until the process has ended.
        co_return InstanceReply{exitOk, {}, {}, true};
    }
    // Reached only by toggle, files, settings or quit given extra arguments.
    for (const CommandGroup &instanceOnly : instanceOnlyCommands()) {
        if (command == QLatin1String(instanceOnly.name))
            co_return InstanceReply{exitUsage, {}, "tesmor: " + command.toUtf8() + " takes no arguments\n", false};
    }
    for (const CommandGroup &group : groups) {
        if (command != QLatin1String(group.name))
            continue;
        // Lets the code notice that the application was destroyed while the coroutine waited for
        // the unlock.
        QPointer<AppDelegate> alive(&app);
        // Like the shared actions: the history is unlocked and loaded first, asking the person if
        // needed; a command that comes while the vault loads waits for it. A terminal is told
        // when that takes long: the unlock dialog is waiting for the person.
        if (!app.store().isLoaded() && !mayAskToUnlock(arguments))
            co_return InstanceReply{exitFailed, {}, "tesmor: Tesmor is locked\n", false};
        if (!app.store().isLoaded()) {
            // The timer lives in this block: when the unlock finishes within a second, it is
            // destroyed before it fires and no notice is sent.
            QTimer waiting;
            waiting.setSingleShot(true);
            QObject::connect(&waiting, &QTimer::timeout, [notice] {
                if (notice)
                    notice(QStringLiteral("waiting for you to unlock Tesmor\u2026"));
            });
            waiting.start(std::chrono::seconds(1));
            co_await app.store().unlockOnLaunch();
        }
        // The application went away during the co_await above, so nothing is left to run the group
        // against.
        if (!alive)
            co_return InstanceReply{exitFailed, {}, "tesmor: Tesmor is quitting\n", false};
        int status = exitOk;
        std::pair<QByteArray, QByteArray> output;
        {
            // The diversion ends with this block, before the co_await below, so that other code of
            // this process writes to the real streams while the command waits for its changes to
            // be written.
            DivertedStreams streams(input);
            status = group.run(arguments.mid(1));
            // take() restores the streams before it reads the memory files, so everything the
            // command flushed is in them.
            output = streams.take();
        }
        // The answer says the change is made: it comes once the change is on disk.
        if (group.changesWritten)
            co_await group.changesWritten();
        co_return InstanceReply{status, std::move(output.first), std::move(output.second), false};
    }
    // Matches neither a built-in action nor any group.
    co_return InstanceReply{exitUsage, {}, "tesmor: unknown command \"" + command.toUtf8() + "\" (see tesmor --help)\n", false};
}

} // namespace tesmor

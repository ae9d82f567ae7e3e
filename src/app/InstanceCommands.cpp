#include "app/InstanceCommands.h"

#include "app/AppDelegate.h"
#include "history/HistoryStore.h"

#include <QPointer>

#include <cstdio>
#include <sys/mman.h>
#include <unistd.h>

namespace tesmor {

namespace {

const char toggleName[] = "toggle";
const char captureName[] = "capture";
const char filesName[] = "files";
const char quitName[] = "quit";

// A command group writes to stdout and stderr; while it runs here, both are diverted into memory
// files so that its output goes back to the client. The group runs start to end on this thread,
// so nothing else of this process writes in between (except a stray warning of another thread).
class DivertedOutput {
public:
    DivertedOutput()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        for (int stream : {STDOUT_FILENO, STDERR_FILENO}) {
            Stream &diverted = m_streams[stream - STDOUT_FILENO];
            diverted.memory = ::memfd_create("tesmor-output", MFD_CLOEXEC);
            diverted.saved = ::dup(stream);
            if (diverted.memory >= 0 && diverted.saved >= 0)
                ::dup2(diverted.memory, stream);
        }
    }

    ~DivertedOutput()
    {
        restore();
        for (Stream &diverted : m_streams) {
            if (diverted.memory >= 0)
                ::close(diverted.memory);
        }
    }

    DivertedOutput(const DivertedOutput &) = delete;
    DivertedOutput &operator=(const DivertedOutput &) = delete;

    // Puts the streams back and answers what was written to each.
    std::pair<QByteArray, QByteArray> take()
    {
        restore();
        return {contents(m_streams[0].memory), contents(m_streams[1].memory)};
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
        for (int stream : {STDOUT_FILENO, STDERR_FILENO}) {
            Stream &diverted = m_streams[stream - STDOUT_FILENO];
            if (diverted.saved >= 0) {
                ::dup2(diverted.saved, stream);
                ::close(diverted.saved);
                diverted.saved = -1;
            }
        }
    }

    static QByteArray contents(int memory)
    {
        QByteArray bytes;
        if (memory < 0 || ::lseek(memory, 0, SEEK_SET) != 0)
            return bytes;
        char buffer[65536];
        ssize_t got;
        while ((got = ::read(memory, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, got);
        return bytes;
    }

    Stream m_streams[2];
};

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
        notRunning(captureName, "  capture                 capture a screen region and upload it\n"),
        notRunning(filesName, "  files                   open the file browser\n"),
        notRunning(quitName, "  quit                    quit the running Tesmor (the history is written first)\n"),
    };
}

QCoro::Task<InstanceReply> runInstanceCommand(AppDelegate &app, const QList<CommandGroup> &groups, QStringList arguments)
{
    const QString command = arguments.value(0);
    const bool bare = arguments.size() <= 1;
    if (command.isEmpty() || (command == QLatin1String(toggleName) && bare)) {
        app.handleClipboardAction();
        co_return InstanceReply{};
    }
    if (command == QLatin1String(captureName) && bare) {
        app.handleCaptureAction();
        co_return InstanceReply{};
    }
    if (command == QLatin1String(filesName) && bare) {
        app.handleFilesAction();
        co_return InstanceReply{};
    }
    if (command == QLatin1String(quitName) && bare) {
        // Queued, so that the answer is on its way before the event loop ends.
        QMetaObject::invokeMethod(&app, &AppDelegate::quitRequested, Qt::QueuedConnection);
        co_return InstanceReply{exitOk, {}, {}, true};
    }
    for (const CommandGroup &instanceOnly : instanceOnlyCommands()) {
        if (command == QLatin1String(instanceOnly.name))
            co_return InstanceReply{exitUsage, {}, "tesmor: " + command.toUtf8() + " takes no arguments\n", false};
    }
    for (const CommandGroup &group : groups) {
        if (command != QLatin1String(group.name))
            continue;
        QPointer<AppDelegate> alive(&app);
        // Like the shared actions: the history is unlocked and loaded first, asking the person if
        // needed; a command that comes while the vault loads waits for it.
        if (!app.store().isLoaded())
            co_await app.store().unlockOnLaunch();
        if (!alive)
            co_return InstanceReply{exitFailed, {}, "tesmor: Tesmor is quitting\n", false};
        DivertedOutput output;
        const int status = group.run(arguments.mid(1));
        auto [out, err] = output.take();
        co_return InstanceReply{status, out, err, false};
    }
    co_return InstanceReply{exitUsage, {}, "tesmor: unknown command \"" + command.toUtf8() + "\" (see tesmor --help)\n", false};
}

} // namespace tesmor

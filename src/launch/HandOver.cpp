/*
 * Decides whether a command line goes to the running tray instance, and sends it there. Both
 * instanceTakes and handOver look up the first argument in takenCommands through takenCommand.
 * handOver first reads standard input when the entry's readsInput accepts the remaining arguments.
 * It then rewrites those arguments through forwardedArguments, sends them over InstanceChannel and
 * copies the reply's output to this process's stdout and stderr. When no instance answers, it puts
 * the bytes it read back on standard input, so the command run here still finds them.
 */
#include "launch/HandOver.h"

#include "launch/InstanceChannel.h"
#include "launch/StandardInput.h"

#include <QFileInfo>

#include <algorithm>
#include <cstdio>

namespace tesmor {

namespace {

// One command the instance takes; name is compared with the first argument only.
struct TakenCommand {
    const char *name;
    // Whether a run with these arguments reads standard input. Absent: never.
    bool (*readsInput)(const QStringList &arguments) = nullptr;
    // The arguments as the instance must get them: it runs in another folder. Absent: unchanged.
    QStringList (*forwardedArguments)(QStringList arguments) = nullptr;
};

bool historyReadsInput(const QStringList &arguments)
{
    return arguments == QStringList{QStringLiteral("add"), QStringLiteral("-")};
}

bool sitesReadInput(const QStringList &arguments)
{
    return arguments == QStringList{QStringLiteral("add")};
}

// A relative path would be resolved in the instance's folder, so it is made absolute from this
// process's folder: "uploaders import x.json" sends the full path of x.json. Any other shape of
// arguments passes unchanged.
QStringList uploaderFileMadeAbsolute(QStringList arguments)
{
    if (arguments.size() == 2 && arguments[0] == QLatin1String("import"))
        arguments[1] = QFileInfo(arguments[1]).absoluteFilePath();
    return arguments;
}

const TakenCommand takenCommands[] = {
    {"history", historyReadsInput},
    {"sites", sitesReadInput},
    {"uploaders", nullptr, uploaderFileMadeAbsolute},
    {"toggle"},
    {"capture"},
    {"files"},
    {"settings"},
    {"quit"},
};

// The command of `arguments` that the instance takes; the clipboard action for none.
std::optional<TakenCommand> takenCommand(const QStringList &arguments)
{
    // No arguments gives an entry with an empty name and no hooks, so handOver reads no input and
    // sends the arguments as they are.
    if (arguments.isEmpty())
        return TakenCommand{""};
    const auto *found = std::find_if(std::begin(takenCommands), std::end(takenCommands),
                                     [&](const TakenCommand &command) { return arguments.first() == QLatin1String(command.name); });
    return found == std::end(takenCommands) ? std::nullopt : std::optional<TakenCommand>(*found);
}

} // namespace

bool instanceTakes(const QStringList &arguments)
{
    return takenCommand(arguments).has_value();
}

std::optional<int> handOver(const QStringList &arguments)
{
    const std::optional<TakenCommand> command = takenCommand(arguments);
    if (!command)
        return std::nullopt;
    const QStringList rest = arguments.mid(1);
    std::optional<QByteArray> input;
    // The hooks see the arguments without the command name: "history add -" gives them {"add",
    // "-"}.
    if (command->readsInput && command->readsInput(rest)) {
        input = readStandardInput();
        if (!input)
            return exitFailed;
    }
    const QStringList handedOver = command->forwardedArguments && !arguments.isEmpty()
        ? QStringList{arguments.first()} + command->forwardedArguments(rest)
        : arguments;
    if (const std::optional<InstanceReply> reply = InstanceChannel::send(
            InstanceChannel::socketPath(), handedOver, InstanceChannel::replyTimeoutMs, input.value_or(QByteArray()))) {
        std::fwrite(reply->out.constData(), 1, size_t(reply->out.size()), stdout);
        std::fwrite(reply->err.constData(), 1, size_t(reply->err.size()), stderr);
        return reply->status;
    }
    // Standard input was consumed by the read above; putting it back lets the command run in this
    // process.
    if (input && !replaceStandardInput(*input)) {
        std::fputs("tesmor: cannot keep the standard input for the command\n", stderr);
        return exitFailed;
    }
    return std::nullopt;
}

} // namespace tesmor

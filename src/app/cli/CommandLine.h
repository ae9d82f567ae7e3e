#pragma once

#include <QStringList>

#include <functional>

namespace tesmor {

// Exit statuses of the command line.
enum ExitStatus { exitOk = 0, exitFailed = 1, exitUsage = 2 };

// One command group ("history", "sites", ...): runs with the arguments after its name.
struct CommandGroup {
    const char *name;
    const char *usage; // lines for --help
    std::function<int(const QStringList &arguments)> run;
};

// Runs `tesmor ARGS...` for the given command groups; --help and --version are handled here.
// `platformName`, when given, is the desktop backend --version names.
int runCommandLine(const QStringList &arguments, const QList<CommandGroup> &groups,
                   const std::function<QString()> &platformName = {});

} // namespace tesmor

#pragma once

#include "launch/HandOver.h"
#include "launch/StandardInput.h"

#include <QByteArray>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tesmor {

// One command group ("history", "sites", ...): runs with the arguments after its name.
struct CommandGroup {
    const char *name;
    const char *usage; // lines for --help
    std::function<int(const QStringList &arguments)> run;
    // Resumes once what the last run changed is on disk; the running instance answers a command
    // only then. Absent: a run leaves nothing to wait for.
    std::function<QCoro::Task<>()> changesWritten = {};
};

// Runs `tesmor ARGS...` for the given command groups; --help and --version are handled here.
// `platformName`, when given, is the desktop backend --version names.
int runCommandLine(const QStringList &arguments, const QList<CommandGroup> &groups,
                   const std::function<QString()> &platformName = {});

} // namespace tesmor

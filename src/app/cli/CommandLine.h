#pragma once

#include <QByteArray>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tesmor {

// Exit statuses of the command line.
enum ExitStatus { exitOk = 0, exitFailed = 1, exitUsage = 2 };

// One command group ("history", "sites", ...): runs with the arguments after its name.
struct CommandGroup {
    const char *name;
    const char *usage; // lines for --help
    std::function<int(const QStringList &arguments)> run;
    // Whether a run with these arguments reads standard input; a client that hands the command to
    // the running instance then sends its input along. Absent: never.
    std::function<bool(const QStringList &arguments)> readsInput = {};
    // Resumes once what the last run changed is on disk; the running instance answers a command
    // only then. Absent: a run leaves nothing to wait for.
    std::function<QCoro::Task<>()> changesWritten = {};
    // The arguments as the running instance must get them (a relative path made absolute, since
    // it runs in another folder). Absent: unchanged.
    std::function<QStringList(QStringList arguments)> forwardedArguments = {};
};

// The most a command takes from standard input.
constexpr qint64 maxInputBytes = 8 * 1024 * 1024;

// All of standard input, read to its end; nullopt (with the reason on stderr) when it cannot be
// read or holds more than maxInputBytes.
std::optional<QByteArray> readStandardInput();

// A memory file holding `bytes`, positioned at its start (close-on-exec); -1 on failure.
int memoryFileWith(QByteArrayView bytes);

// Makes `bytes` the process's standard input from here on; false when that fails.
bool replaceStandardInput(QByteArrayView bytes);

// Runs `tesmor ARGS...` for the given command groups; --help and --version are handled here.
// `platformName`, when given, is the desktop backend --version names.
int runCommandLine(const QStringList &arguments, const QList<CommandGroup> &groups,
                   const std::function<QString()> &platformName = {});

} // namespace tesmor

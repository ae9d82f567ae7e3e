#pragma once

#include <QStringList>

#include <optional>

namespace tesmor {

// Exit statuses of the command line.
enum ExitStatus { exitOk = 0, exitFailed = 1, exitUsage = 2 };

// While the tray application runs, it alone reads and writes the data: `tesmor COMMAND ...`
// started again hands the commands it takes over to it.

// Whether the running instance takes `arguments` (none: the clipboard action).
bool instanceTakes(const QStringList &arguments);

// Hands `arguments` to the running instance if it takes them, with the standard input their run
// reads, and prints the answer. The command's exit status when the instance answered (or the input
// could not be read); nullopt when the command is to run in this process: no instance answered,
// and what was read of standard input is on it again.
std::optional<int> handOver(const QStringList &arguments);

} // namespace tesmor

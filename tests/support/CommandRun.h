#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QStringList>

// One run of a command-line program, as a user at a terminal would see it.
struct CommandRun {
    int exitCode = -1; // -1: did not start, crashed, or took over a minute
    QByteArray out;
    QByteArray err;
};

// Runs `program` with `arguments` in `environment`. With `onTerminal`, it runs on a
// pseudo-terminal (script) whose keyboard types `typed`; otherwise `typed` is its standard input.
CommandRun runCommand(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                      const QByteArray &typed = {}, bool onTerminal = false);

// The environment of a user whose home, data, settings and runtime folders (made here, the
// runtime one private) lie below `home`.
QProcessEnvironment userHomeEnvironment(const QString &home);

// The record texts that `tesmor history list --json` printed, newest first.
QStringList historyTextsOf(const QByteArray &listJson);

// Removes the vault key's item from the test desktop's keyring, as secret-tool does.
void clearVaultKeyItem();

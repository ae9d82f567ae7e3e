#pragma once

#include "app/InstanceChannel.h"
#include "app/cli/CommandLine.h"

namespace tesmor {

class AppDelegate;

// The commands that only the running tray application carries out. Run without an instance,
// they fail: there is nothing to act on.
QList<CommandGroup> instanceOnlyCommands();

// Carries out `tesmor ARGUMENTS...` handed over to the running instance: nothing or `toggle` is the
// clipboard action, `capture` and `files` the other two, `quit` the orderly quit; any of `groups`
// runs here, after the history is unlocked, so that this process stays the only writer of the data,
// with `input` (what the client forwarded) as its standard input; one kept waiting over a second
// for the person to unlock says so through `notice`.
QCoro::Task<InstanceReply> runInstanceCommand(AppDelegate &app, const QList<CommandGroup> &groups, QStringList arguments,
                                              QByteArray input = {}, InstanceServer::Notice notice = {});

} // namespace tesmor

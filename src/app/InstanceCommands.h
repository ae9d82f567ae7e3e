#pragma once

#include "app/FeatureHooks.h"
#include "app/InstanceChannel.h"
#include "app/cli/CommandLine.h"

#include <variant>

namespace tesmor {

class AppDelegate;

// The commands that only the running tray application carries out. Run without an instance,
// they fail: there is nothing to act on.
QList<CommandGroup> instanceOnlyCommands();

// The arguments of `tesmor capture`: at most one of --region (the default), --screen, --window,
// and --delay SECONDS (a whole number from 0 to 60). Else the usage error's text.
std::variant<CaptureRequest, QString> parseCaptureArguments(const QStringList &arguments);

// Carries out `tesmor ARGUMENTS...` handed over to the running instance: nothing or `toggle` is the
// clipboard action, `capture` and `files` the other two, `quit` the orderly quit; any of `groups`
// runs here, after the history is unlocked, so that this process stays the only writer of the data,
// with `input` (what the client forwarded) as its standard input; one kept waiting over a second
// for the person to unlock says so through `notice`.
QCoro::Task<InstanceReply> runInstanceCommand(AppDelegate &app, const QList<CommandGroup> &groups, QStringList arguments,
                                              QByteArray input = {}, InstanceServer::Notice notice = {});

} // namespace tesmor

#pragma once

#include "app/cli/CommandLine.h"
#include "app/cli/SiteCommands.h"

#include <functional>

namespace tesmor {

class UploaderStore;

// `tesmor uploaders import FILE | list [--json] | remove NAME`, on an uploader store of its own
// in the user's data root.
CommandGroup uploaderCommands(UnlockForCommand unlock);

// Gives the loaded uploader store a command works on; nullptr after printing why on stderr.
using UploaderStoreAccess = std::function<UploaderStore *()>;
// The same commands on a store that lives elsewhere (the running application's own).
CommandGroup uploaderCommandsOn(UploaderStoreAccess store);

// Reads the imported uploaders into `store` for a command; false after printing why on stderr.
bool loadForCommand(UploaderStore &store);

} // namespace tesmor

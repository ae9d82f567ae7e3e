#pragma once

#include "app/cli/CommandLine.h"
#include "app/cli/SiteCommands.h"
#include "storage/StorageFactory.h"

namespace tesmor {

// `tesmor remote (SITE | --site-file FILE) ls PATH [--json] | get REMOTE LOCAL [--overwrite]
// | put LOCAL REMOTE [--overwrite] | rm PATH [--dir] | mkdir PATH`: one operation on one site,
// connected for it alone; a transfer never replaces an existing file without --overwrite. SITE is a
// saved site's name or id (unlocking for it); FILE holds one site's JSON and must be readable by
// its owner only.
CommandGroup remoteCommands(UnlockForCommand unlock, StorageFactory::Environment environment);

} // namespace tesmor

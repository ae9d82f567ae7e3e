#pragma once

#include "app/cli/CommandLine.h"
#include "app/cli/SiteCommands.h"
#include "storage/StorageFactory.h"

namespace tesmor {

// `tesmor remote (SITE | --site-file FILE) ls PATH [--json] | get REMOTE LOCAL [-r] [--overwrite |
// --skip-existing | --continue] | put LOCAL REMOTE [-r] [...the same] | rm PATH [--dir | -r] |
// mkdir PATH | mv FROM TO | chmod MODE PATH | link PATH [--expires TIME]`: one operation on one
// site, connected for it alone (link connects to nothing); a transfer never replaces an existing
// file unless told how, and mv never replaces at all. SITE is a saved site's name or id (unlocking
// for it); FILE holds one site's JSON and must be readable by its owner only. `linkExpiry` is how
// long signed links last without --expires ("7d").
CommandGroup remoteCommands(UnlockForCommand unlock, StorageFactory::Environment environment, QString linkExpiry);

} // namespace tesmor

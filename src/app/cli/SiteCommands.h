#pragma once

#include "app/cli/CommandLine.h"
#include "crypto/VaultKey.h"
#include "storage/SealedFile.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tesmor {

class SiteStore;

// Gives the vault key, asking on the terminal if needed; nullopt after printing why on stderr.
using UnlockForCommand = std::function<std::optional<VaultKey>()>;

// `tesmor sites list [--json] | add | remove ID`, on a site store of its own in the user's data root.
CommandGroup siteCommands(UnlockForCommand unlock);

// Gives the loaded site store a command works on; nullptr after printing why on stderr.
using SiteStoreAccess = std::function<SiteStore *()>;
// The same commands on a store that lives elsewhere (the running application's own).
CommandGroup siteCommandsOn(SiteStoreAccess store);

// False for a command that must not ask the person to unlock (`sites list --if-unlocked`, which
// shell completion runs): it fails instead, unless the vault opens silently.
bool mayAskToUnlock(const QStringList &arguments);

// Reads the saved sites into `store` for a command; false after printing why on stderr.
bool loadForCommand(SiteStore &store);
// Whether a command can go on after reading the sealed file `filePath`; prints why not on stderr.
bool reportLoad(SealedLoad result, const QString &filePath);

// The saved sites of `dataRoot`, read with the key `unlock` gives; nullptr after printing why on
// stderr when they cannot be read.
std::unique_ptr<SiteStore> openSiteStore(const UnlockForCommand &unlock, const QString &dataRoot);

} // namespace tesmor

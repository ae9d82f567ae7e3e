#pragma once

#include "app/cli/CommandLine.h"
#include "crypto/VaultKey.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tesmor {

class SiteStore;

// Gives the vault key, asking on the terminal if needed; nullopt after printing why on stderr.
using UnlockForCommand = std::function<std::optional<VaultKey>()>;

// `tesmor sites list [--json] | add | remove ID`, on the site store in the user's data root.
CommandGroup siteCommands(UnlockForCommand unlock);

// The saved sites of `dataRoot`, read with the key `unlock` gives; nullptr after printing why on
// stderr when they cannot be read.
std::unique_ptr<SiteStore> openSiteStore(const UnlockForCommand &unlock, const QString &dataRoot);

} // namespace tesmor

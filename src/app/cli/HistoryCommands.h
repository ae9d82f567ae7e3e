#pragma once

#include "app/cli/CommandLine.h"

#include <functional>

namespace tesmor {

class HistoryStore;

// `tesmor history list [--json] | add TEXT | clear`. `unlockedStore` unlocks the history (asking on
// the terminal if needed) and returns the store, or nullptr after printing why it stays locked.
CommandGroup historyCommands(std::function<HistoryStore *()> unlockedStore);

} // namespace tesmor

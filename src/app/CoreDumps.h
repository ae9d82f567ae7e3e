#pragma once

namespace tesmor {

// The process holds the vault key: no core file may be written, and no other process of the user
// may read its memory through ptrace or /proc.
void disableCoreDumps();

} // namespace tesmor

#pragma once

#include <QString>

namespace tesmor {

// Tesmor is two programs: `tesmor`, which people and the desktop start, and the full program it
// becomes for everything it does not hand to the running instance. They lie side by side in the
// build tree; once installed, in bin/ and libexec/tesmor/. Each finds the other from its own file.

// The `tesmor` of this installation (in the full program: the one that became it).
QString frontProgram();

// The full program of this installation.
QString fullProgram();

} // namespace tesmor

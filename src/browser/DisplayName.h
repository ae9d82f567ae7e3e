#pragma once

#include <QString>

namespace tesmor {

// A name from a server as the browser shows it: control characters and the characters that
// reorder text (bidi controls) written as visible escapes ("\x1b", "\u202e"), so that a name
// cannot disguise itself ("invoice\u202etxt.exe" shown as "invoiceexe.txt") or break a line.
// Only for display: requests keep the name as the server gave it.
QString visibleName(const QString &name);

} // namespace tesmor

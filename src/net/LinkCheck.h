#pragma once

#include <QString>

namespace tesmor {

// The longest link taken from a server, in UTF-8 bytes.
inline constexpr qsizetype maximumLinkBytes = 8 * 1024;

// Whether a link a server handed us may go on the clipboard and into the history: an absolute
// http or https URL with a host, at most maximumLinkBytes long, without white space, control
// characters or invisible formatting characters (bidi overrides among them). What is pasted
// must be what the person sees: a line break would run the rest as a command in a terminal, an
// escape sequence would drive the terminal itself, and a bidi override shows another name.
bool isUsableLink(const QString &link);

} // namespace tesmor

#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Remote names between the server's bytes, the program's text and what a person is shown.
//
// A server may send names that are not UTF-8. Such a name still has to reach the server again
// byte for byte, so its text keeps every byte that does not decode as a lone low surrogate
// U+DC80…U+DCFF (byte 0x80…0xFF); nothing valid decodes to those. Paths built from such names
// carry them the same way, and the clients turn paths back into the server's bytes.
namespace tesmor {

// The server's bytes as text: UTF-8 decoded, each undecodable byte kept as U+DC00 + byte.
QString nameFromServer(QByteArrayView bytes);
// The inverse: the bytes to send for a name or path made by nameFromServer (or typed).
QByteArray nameToServer(const QString &name);

// A name or path as it is shown to a person, on a terminal or in a window: each kept byte as
// "\xE9", control characters as "\x1b" (below 0x80) or "\u0085", line and paragraph separators
// and the bidirectional controls (U+200E, U+200F, U+061C, U+202A…U+202E, U+2066…U+2069) as
// "\u202e". So a server cannot move a terminal's cursor with a name, nor make "invoice\u202etxt.exe"
// look like "invoiceexe.txt".
QString displayName(const QString &name);
// Whether displayName writes a character as an escape: a control character, a line or paragraph
// separator or a bidirectional control (kept bytes and other lone surrogates are escaped too).
bool isEscapedForDisplay(QChar c);

// A name with each kept byte written "\xE9" and everything else as it is: the name a downloaded
// file gets on the local disk, where it should be readable text rather than the server's bytes.
QString readableName(const QString &name);

// A path as a person types it after seeing it shown: "\xHH" and "\uHHHH" escapes (any case)
// stand for what displayName wrote them for; any other backslash stays as it is.
QString nameFromTyped(const QString &typed);

} // namespace tesmor

#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace tesmor {

// The formats worth reading of another program's clip, in reading order, for the types it offers:
// the password-manager hint first (a secret is not read any further), then one image type, one
// text type and the URL list. `first` is the offered type, `second` the type it is kept under.
// For the backends that read the clip themselves, format by format.
QList<std::pair<QString, QString>> clipboardFormatsToRead(const QStringList &offered);

// Whether a format just read is the password manager's mark of a secret: nothing more is read.
bool marksSecret(const QString &keptAs, const QByteArray &bytes);

// Text types in the order of preference; what X11 programs through XWayland and older toolkits
// offer comes last. An own text clip offers all of them.
const QStringList &clipboardTextTypes();

} // namespace tesmor

#pragma once

#include <QString>

namespace tesmor {

// The hidden name a transfer writes to until its file is whole, local or on a server:
// "." + NAME + ".part-" + 13 random base-36 digits. NAME is cut between characters so that the
// whole stays within the 255 bytes a file name may take, so the longest names still transfer.
QString partialName(const QString &name);
// Whether `fileName` has the shape partialName gives.
bool isPartialName(const QString &fileName);
// Whether `fileName` is a partial name that partialName(name) could have given.
bool isPartialNameOf(const QString &fileName, const QString &name);

} // namespace tesmor

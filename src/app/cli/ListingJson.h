#pragma once

#include "storage/StorageModel.h"

#include <QByteArray>

namespace tesmor {

// One listed item as compact JSON appended to `out`, written directly rather than through a
// JSON document per item (a listing may hold 100,000): the members in the order Qt's own JSON
// writer gives them (isDir, modified, name, path, size). JSON holds text, not bytes: a name's
// bytes that are not UTF-8 are written as readableName shows them, which is also how they are
// typed back; the characters displayName escapes are JSON escapes, the same text to a JSON reader
// and nothing a terminal would act on when the JSON itself is shown.
void appendItemJson(QByteArray &out, const RemoteItem &item);

} // namespace tesmor

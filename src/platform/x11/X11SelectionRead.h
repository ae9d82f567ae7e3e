#pragma once

#include <QByteArray>

#include <optional>

namespace tesmor {

// Reads the CLIPBOARD selection of another program as `target` over an X connection of its own,
// incremental transfers (INCR) included, holding no more than `maxBytes` + 1 bytes of it at any
// time. Nullopt when the owner offers more than `maxBytes`, refuses the target, or stays silent
// for `idleTimeoutMs`. Blocks the calling thread for the transfer.
std::optional<QByteArray> readClipboardTarget(const QByteArray &target, qsizetype maxBytes, int idleTimeoutMs);

} // namespace tesmor

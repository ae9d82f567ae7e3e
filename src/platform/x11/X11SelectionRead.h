#pragma once

#include <QByteArray>
#include <QList>

#include <xcb/xcb.h>

#include <optional>

namespace tesmor {

// Reads `selection` (CLIPBOARD, PRIMARY) of another program as `target` over an X connection of its own,
// incremental transfers (INCR) included, holding no more than `maxBytes` + 1 bytes of it at any
// time. Nullopt when the owner offers more than `maxBytes`, refuses the target, or stays silent
// for `idleTimeoutMs`. Blocks the calling thread for the transfer.
std::optional<QByteArray> readSelectionTarget(const QByteArray &selection, const QByteArray &target, qsizetype maxBytes,
                                              int idleTimeoutMs);

// The targets (formats) another program offers `selection` under, by name; nullopt as above.
std::optional<QList<QByteArray>> readSelectionTargets(const QByteArray &selection, int idleTimeoutMs);

// The names of the atoms in `atoms` (an ATOM property's value, 32 bits each), in their order;
// an atom without a name is left out.
QList<QByteArray> atomNames(xcb_connection_t *connection, const QByteArray &atoms);

} // namespace tesmor

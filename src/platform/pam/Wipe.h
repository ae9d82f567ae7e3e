#pragma once

#include <QByteArray>
#include <QString>

#include <string.h>

namespace tesmor {

// Overwrites an answer the person typed before its memory is released. Call it on the only copy:
// a shared one detaches first and the wipe hits the fresh copy.
inline void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        explicit_bzero(bytes.data(), std::size_t(bytes.size()));
    bytes.clear();
}

inline void wipe(QString &text)
{
    if (!text.isEmpty())
        explicit_bzero(text.data(), std::size_t(text.size()) * sizeof(QChar));
    text.clear();
}

} // namespace tesmor

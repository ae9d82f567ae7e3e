#include "history/ClipText.h"

#include <QByteArrayView>

namespace tesmor {

ClipText::ClipText(QStringView text)
    : m_utf8(text.toUtf8())
{
    // The conversion leaves room for three bytes per character.
    m_utf8.squeeze();
}

ClipText ClipText::fromUtf8(QByteArray utf8)
{
    if (QByteArrayView(utf8).isValidUtf8())
        return ClipText(std::move(utf8), 0);
    return ClipText(QString::fromUtf8(utf8));
}

} // namespace tesmor

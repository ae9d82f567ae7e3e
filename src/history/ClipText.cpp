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

QString ClipText::left(qsizetype bytes) const
{
    if (bytes >= m_utf8.size())
        return toString();
    qsizetype end = std::max<qsizetype>(bytes, 0);
    // Back to the first byte of the character the cut would split.
    while (end > 0 && (uchar(m_utf8.at(end)) & 0xC0) == 0x80)
        --end;
    return QString::fromUtf8(m_utf8.constData(), end);
}

qsizetype ClipText::utf16Size() const
{
    qsizetype units = 0;
    for (const char byte : m_utf8) {
        const auto lead = static_cast<unsigned char>(byte);
        units += (lead & 0xC0) != 0x80;  // each character's first byte
        units += (lead & 0xF8) == 0xF0;  // four bytes: a surrogate pair
    }
    return units;
}

} // namespace tesmor

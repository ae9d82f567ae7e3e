#include "net/LinkCheck.h"

#include <QUrl>

namespace tesmor {

namespace {

bool isHiddenOrBreaking(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:   // C0, DEL, C1: NUL, BEL, ESC, line breaks
    case QChar::Other_Format:    // invisible: bidi marks, overrides and isolates, zero widths, tags
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return QChar::isSpace(c);
    }
}

} // namespace

bool isUsableLink(const QString &link)
{
    if (link.isEmpty() || link.toUtf8().size() > maximumLinkBytes)
        return false;
    for (qsizetype i = 0; i < link.size(); ++i) {
        char32_t c = link.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < link.size() && link.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(link.at(i), link.at(i + 1));
            ++i;
        } else if (QChar::isSurrogate(c))
            return false; // half of a character
        if (isHiddenOrBreaking(c))
            return false;
    }
    const QUrl url(link, QUrl::StrictMode);
    const QString scheme = url.scheme(); // QUrl gives it in lower case
    return url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http"))
           && !url.host().isEmpty();
}

} // namespace tesmor

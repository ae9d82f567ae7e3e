/*
 * Rewrites a server-given name for display, one UTF-16 unit at a time, turning control characters,
 * line and paragraph separators and the reordering characters listed below into backslash escapes.
 */
#include "browser/DisplayName.h"

namespace tesmor {

namespace {

bool reordersText(char16_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

QString visibleName(const QString &name)
{
    QString shown;
    shown.reserve(name.size());
    // Surrogate halves fall in none of the checked categories, so characters outside the basic
    // plane pass through unchanged.
    for (const QChar c : name) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph || reordersText(c.unicode()))
            shown += c.unicode() < 0x100 ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                                         : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

} // namespace tesmor

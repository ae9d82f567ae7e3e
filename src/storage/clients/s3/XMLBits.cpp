#include "storage/clients/s3/XMLBits.h"

#include <QHash>
#include <QRegularExpression>

namespace tesmor::XMLBits {

namespace {

QString decodeEntities(const QString &text)
{
    static const struct {
        QLatin1StringView reference;
        QChar character;
    } entities[] = {{QLatin1StringView("&amp;"), QLatin1Char('&')},
                    {QLatin1StringView("&lt;"), QLatin1Char('<')},
                    {QLatin1StringView("&gt;"), QLatin1Char('>')}};
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == QLatin1Char('&')) {
            for (const auto &entity : entities) {
                if (QStringView(text).sliced(i).startsWith(entity.reference)) {
                    out.append(entity.character);
                    i += entity.reference.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            out.append(text[i++]);
    }
    return out;
}

bool isWhiteSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

} // namespace

std::optional<QString> value(const QString &text, const QString &tag)
{
    // A listing asks for the same few tags thousands of times: compile each once per thread.
    thread_local QHash<QString, QRegularExpression> patterns;
    auto pattern = patterns.constFind(tag);
    if (pattern == patterns.cend()) {
        const QString escaped = QRegularExpression::escape(tag);
        pattern = patterns.insert(tag, QRegularExpression(QStringLiteral("<%1[^>]*>([\\s\\S]*?)</%1>").arg(escaped),
                                                          QRegularExpression::CaseInsensitiveOption));
    }
    const QRegularExpressionMatch match = pattern->match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return decodeEntities(match.captured(1)).trimmed();
}

QStringList blocks(const QString &text, const QString &tag)
{
    const QString opening = QLatin1Char('<') + tag;
    const QString closing = QStringLiteral("</") + tag + QLatin1Char('>');
    QStringList found;
    qsizetype position = 0;
    while (true) {
        const qsizetype start = text.indexOf(opening, position, Qt::CaseInsensitive);
        if (start < 0)
            break;
        const qsizetype nameEnd = start + opening.size();
        if (nameEnd >= text.size())
            break;
        const QChar next = text[nameEnd];
        if (next != QLatin1Char('>') && next != QLatin1Char('/') && !isWhiteSpace(next)) {
            position = nameEnd; // a longer tag name, such as Buckets for Bucket
            continue;
        }
        const qsizetype tagEnd = text.indexOf(QLatin1Char('>'), nameEnd);
        if (tagEnd < 0)
            break;
        if (text[tagEnd - 1] == QLatin1Char('/')) {
            position = tagEnd + 1;
            continue;
        }
        const qsizetype end = text.indexOf(closing, tagEnd, Qt::CaseInsensitive);
        if (end < 0)
            break;
        found.append(text.sliced(start, end + closing.size() - start));
        position = end + closing.size();
    }
    return found;
}

} // namespace tesmor::XMLBits

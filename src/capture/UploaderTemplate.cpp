/*
 * Parses a member's text into literal and expression parts, checking each expression against a
 * fixed table of known names, the side it may stand on, and its argument counts. parse walks the
 * text once and collects literal characters until a sign opens a valid expression. It then flushes
 * the pending literal and appends the expression. uses lets callers ask whether a given expression
 * appears.
 */
#include "capture/UploaderTemplate.h"

#include "capture/ReplyPaths.h"

#include <algorithm>

namespace tesmor {

namespace {

// The expressions and where they may stand. The request side knows only the picture; the reply
// side also the server's answer.
enum class Side { request, reply };
// One table row: the name in lower case, the side it needs, and the inclusive range of argument
// counts.
struct ExpressionKind {
    const char *name;
    Side side;
    int minimumArguments;
    int maximumArguments;
};
// regex takes a pattern number and an optional group; random takes from 1 to 1000 choices.
constexpr ExpressionKind expressionKinds[] = {
    {"filename", Side::request, 0, 0}, {"random", Side::request, 1, 1000}, {"input", Side::request, 0, 0},
    {"response", Side::reply, 0, 0},   {"responseurl", Side::reply, 0, 0}, {"header", Side::reply, 1, 1},
    {"json", Side::reply, 1, 1},       {"xml", Side::reply, 1, 1},         {"regex", Side::reply, 1, 2},
};

const ExpressionKind *kindOf(const QString &name)
{
    for (const ExpressionKind &kind : expressionKinds) {
        if (name == QLatin1String(kind.name))
            return &kind;
    }
    return nullptr;
}

bool isEscapable(QChar c)
{
    return QStringLiteral("{}|$\\").contains(c);
}

} // namespace

UploaderTemplate UploaderTemplate::parse(const QString &text, const QString &member, bool replySide)
{
    UploaderTemplate parsed;
    QString literal;
    const auto fail = [&member](const QString &what) {
        throw UploaderDocumentError(QStringLiteral("%1: %2").arg(member, what));
    };
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        // A backslash escapes only these five signs; before any other character it stays as text,
        // so a Windows path keeps its backslashes.
        if (c == QLatin1Char('\\') && i + 1 < text.size() && isEscapable(text.at(i + 1))) {
            literal += text.at(i + 1);
            i += 2;
            continue;
        }
        if (c != QLatin1Char('{') && c != QLatin1Char('$')) {
            literal += c;
            ++i;
            continue;
        }
        // A name of letters, then the closing sign or ":"; anything else leaves the sign as text.
        const QChar close = c == QLatin1Char('{') ? QLatin1Char('}') : QLatin1Char('$');
        qsizetype end = i + 1;
        // Names are ASCII letters only: the unicode() < 128 test excludes letters such as é that
        // isLetter accepts.
        while (end < text.size() && text.at(end).isLetter() && text.at(end).unicode() < 128)
            ++end;
        // Falls back to text when there is no name, when the text ends, or when the name is
        // followed by anything else. For example, {"a":1} has no letter after { and $5 none after
        // $, so both stay literal.
        if (end == i + 1 || end == text.size() || (text.at(end) != close && text.at(end) != QLatin1Char(':'))) {
            literal += c;
            ++i;
            continue;
        }
        // Names are matched without regard to case, so {FileName} becomes filename.
        Expression expression{text.mid(i + 1, end - i - 1).toLower(), {}};
        const QString shown = c == QLatin1Char('{') ? QStringLiteral("{%1}").arg(expression.name)
                                                    : QStringLiteral("$%1$").arg(expression.name);
        if (text.at(end) == QLatin1Char(':')) {
            // The older form separates regex arguments with commas, every other one with "|".
            const QChar separator = c == QLatin1Char('$') && expression.name == QLatin1String("regex") ? QLatin1Char(',')
                                                                                                     : QLatin1Char('|');
            QString argument;
            qsizetype j = end + 1;
            // An argument runs to the first unescaped closing sign; a backslash keeps a separator
            // or a closing sign inside it.
            for (; j < text.size() && text.at(j) != close; ++j) {
                if (text.at(j) == QLatin1Char('\\') && j + 1 < text.size() && isEscapable(text.at(j + 1))) {
                    argument += text.at(++j);
                } else if (text.at(j) == separator) {
                    // Each separator ends one argument, so a||b yields three arguments, the middle
                    // one empty.
                    expression.arguments.append(std::exchange(argument, QString()));
                } else {
                    argument += text.at(j);
                }
            }
            if (j == text.size())
                fail(QStringLiteral("%1 is not closed with \"%2\"").arg(shown, close));
            // The last argument is always added, so {random:} has one empty argument and passes
            // the count check.
            expression.arguments.append(argument);
            end = j;
        }
        const ExpressionKind *kind = kindOf(expression.name);
        if (!kind)
            fail(QStringLiteral("Tesmor does not know the expression %1").arg(shown));
        if (kind->side == Side::reply && !replySide)
            fail(QStringLiteral("%1 reads the server's reply, which the request does not have yet").arg(shown));
        const int count = int(expression.arguments.size());
        if (count < kind->minimumArguments || count > kind->maximumArguments) {
            fail(kind->maximumArguments == 0 ? QStringLiteral("%1 takes no argument").arg(shown)
                                             : QStringLiteral("%1 needs %2").arg(shown, kind->minimumArguments == kind->maximumArguments
                                                                                             ? QStringLiteral("one argument")
                                                                                             : QStringLiteral("one or more arguments")));
        }
        // Beyond the counts, header needs a non-blank name, and json and xml need a path their
        // parsers accept, which lets expand dereference the parsed paths without checking.
        const QString argument = expression.arguments.value(0);
        if ((expression.name == QLatin1String("header") && argument.trimmed().isEmpty())
            || (expression.name == QLatin1String("json") && !replyPaths::parseJsonPath(argument))
            || (expression.name == QLatin1String("xml") && !replyPaths::parseXmlPath(argument)))
            fail(QStringLiteral("%1 has an argument it cannot use: \"%2\"").arg(shown, argument));
        // The pending literal is flushed before the expression, so the parts keep their order and
        // adjacent text stays in one literal.
        if (!literal.isEmpty())
            parsed.m_parts.append(std::exchange(literal, QString()));
        parsed.m_parts.append(std::move(expression));
        // Resumes after the closing sign, whose index end holds in both the plain and the argument
        // forms.
        i = end + 1;
    }
    // Text after the last expression becomes the final part; empty text yields no parts at all.
    if (!literal.isEmpty())
        parsed.m_parts.append(literal);
    return parsed;
}

bool UploaderTemplate::uses(QLatin1String name) const
{
    // Compares with the exact lower-case name, as parse stores names in lower case.
    return std::any_of(m_parts.begin(), m_parts.end(), [name](const Part &part) {
        const auto *expression = std::get_if<Expression>(&part);
        return expression && expression->name == name;
    });
}

} // namespace tesmor

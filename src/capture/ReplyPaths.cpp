/*
 * Parses the small path languages of reply expressions and applies them. A JSON path becomes a
 * list of member-name and index steps, which jsonValue walks from the document's top. An XML path
 * becomes an XmlPath, which xmlValue matches while streaming the reply once with QXmlStreamReader,
 * without building a tree. Each parser answers none for a malformed path, so a path is parsed once
 * and then read from any number of replies; both readers answer text, empty when nothing matches.
 */
#include "capture/ReplyPaths.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace tesmor::replyPaths {

std::optional<QList<JsonStep>> parseJsonPath(QString path)
{
    // Only a leading "$" is dropped: "$.a" and "$a" both become "a", and "$" alone leaves nothing,
    // which fails below as a path without steps.
    if (path.startsWith(QLatin1String("$.")))
        path = path.mid(2);
    else if (path.startsWith(QLatin1Char('$')))
        path = path.mid(1);
    QList<JsonStep> steps;
    qsizetype i = 0;
    while (i < path.size()) {
        // Bracket step: the digits up to the next ']' give an index; a missing ']', a non-number
        // or a negative index makes the whole path malformed.
        if (path.at(i) == QLatin1Char('[')) {
            const qsizetype close = path.indexOf(QLatin1Char(']'), i);
            bool ok = false;
            const int index = close < 0 ? -1 : path.mid(i + 1, close - i - 1).toInt(&ok);
            if (!ok || index < 0)
                return std::nullopt;
            steps.append(index);
            i = close + 1;
            // One dot after ']' is allowed, so "files[0].url" reads as files, 0, url.
            if (i < path.size() && path.at(i) == QLatin1Char('.'))
                ++i;
            continue;
        }
        // Name step: it runs to the next '.' or '['; an empty one, from a leading dot or "a..b",
        // is malformed.
        qsizetype end = i;
        while (end < path.size() && path.at(end) != QLatin1Char('.') && path.at(end) != QLatin1Char('['))
            ++end;
        if (end == i)
            return std::nullopt;
        steps.append(path.mid(i, end - i));
        i = end < path.size() && path.at(end) == QLatin1Char('.') ? end + 1 : end;
        if (end < path.size() && path.at(end) == QLatin1Char('.') && i == path.size())
            return std::nullopt; // a final dot
    }
    if (steps.isEmpty())
        return std::nullopt;
    return steps;
}

namespace {

// Drops a namespace prefix, "ns:item" giving "item", so path names compare with
// QXmlStreamReader::name(), which is also a local name.
QString localName(const QString &name)
{
    const qsizetype colon = name.indexOf(QLatin1Char(':'));
    return colon < 0 ? name : name.mid(colon + 1);
}

// Nesting beyond this in a reply is not followed: the reader keeps a frame per open element.
constexpr int maximumXmlDepth = 256;

} // namespace

std::optional<XmlPath> parseXmlPath(QString path)
{
    XmlPath parsed;
    // A "//" start lets the first step match at any depth; one "/" or none both anchor the first
    // step at the root element.
    if (path.startsWith(QLatin1String("//"))) {
        parsed.anywhere = true;
        path = path.mid(2);
    } else if (path.startsWith(QLatin1Char('/'))) {
        path = path.mid(1);
    }
    QStringList steps = path.split(QLatin1Char('/'));
    // A final "@name" becomes the attribute to read ("@" alone is malformed); a final "text()"
    // asks for what is read anyway, so it is dropped.
    if (!steps.isEmpty() && steps.last().startsWith(QLatin1Char('@'))) {
        parsed.attribute = localName(steps.takeLast().mid(1));
        if (parsed.attribute.isEmpty())
            return std::nullopt;
    } else if (!steps.isEmpty() && steps.last() == QLatin1String("text()")) {
        steps.removeLast();
    }
    // A step is a name with an optional "[N]"; an empty step, as from "a//b" or a trailing "/",
    // fails the pattern.
    static const QRegularExpression stepPattern(QStringLiteral("^([A-Za-z_][\\w.:-]*)(?:\\[(\\d+)\\])?$"));
    for (const QString &step : std::as_const(steps)) {
        const QRegularExpressionMatch match = stepPattern.match(step);
        if (!match.hasMatch())
            return std::nullopt;
        // No index means 0, any position; "[0]" is rejected because positions count from 1.
        const int index = match.captured(2).isEmpty() ? 0 : match.captured(2).toInt();
        if (!match.captured(2).isEmpty() && index < 1)
            return std::nullopt;
        parsed.steps.append({localName(match.captured(1)), index});
    }
    // A path of only "@id" or "text()" names no element and is malformed.
    if (parsed.steps.isEmpty())
        return std::nullopt;
    return parsed;
}

QString xmlValue(const QByteArray &body, const XmlPath &path)
{
    struct Frame {
        int matched; // how many steps of the path end at this element, less one; -1 for none
        QHash<QString, int> seen; // children so far, by name
    };
    QXmlStreamReader reader(body);
    QList<Frame> stack;
    // Stack depth of the selected element once found; from then on all character data is gathered
    // until that element ends.
    qsizetype targetDepth = -1;
    QString text;
    const int last = int(path.steps.size()) - 1;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            // Inside the selected element, descendants only get frames, so the stack is back at
            // targetDepth at the selected element's own end tag.
            if (targetDepth >= 0) {
                stack.append(Frame{-1, {}});
                break;
            }
            if (stack.size() >= maximumXmlDepth)
                return {};
            const QString name = reader.name().toString();
            // Position among the parent's children of the same name, so "item[2]" is the second
            // item under one parent; the root is always 1.
            const int count = stack.isEmpty() ? 1 : ++stack.last().seen[name];
            const auto fits = [&](int step) {
                const XmlPath::Step &wanted = path.steps[step];
                return wanted.name == name && (wanted.index == 0 || wanted.index == count);
            };
            // An absolute path starts at the root; a path from "//" anywhere its first step fits.
            const bool chainGoesOn = stack.isEmpty() ? !path.anywhere : stack.last().matched >= 0;
            const int next = stack.isEmpty() ? 0 : stack.last().matched + 1;
            int matched = -1;
            // Extend the parent's partial match if this element fits the next step, else a "//"
            // path may start afresh here. Example "//b/c" over <a><b><c>: a matches nothing, b
            // matches step 0, c extends to step 1, the last.
            if (chainGoesOn && next <= last && fits(next))
                matched = next;
            else if (path.anywhere && fits(0))
                matched = 0;
            stack.append(Frame{matched, {}});
            if (matched != last)
                break;
            if (path.attribute.isEmpty()) {
                targetDepth = stack.size();
                break;
            }
            // The attribute is answered from this start tag; an element matching the path but
            // lacking it lets the search go on to later elements.
            for (const QXmlStreamAttribute &attribute : reader.attributes()) {
                if (attribute.name() == path.attribute)
                    return attribute.value().toString();
            }
            break;
        }
        case QXmlStreamReader::Characters:
            // Text of nested elements is included, in document order.
            if (targetDepth >= 0)
                text += reader.text();
            break;
        case QXmlStreamReader::EndElement:
            if (targetDepth == stack.size())
                return text;
            stack.removeLast();
            break;
        default:
            break;
        }
    }
    // No element matched, or the reader stopped at an error before an answer.
    return {};
}

QString jsonText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Uses Qt's own JSON number text: 42 is written as "[42]" and the brackets are cut off, giving
    // "42".
    case QJsonValue::Double: {
        const QJsonDocument wrapped(QJsonArray{value});
        const QByteArray compact = wrapped.toJson(QJsonDocument::Compact);
        return QString::fromUtf8(compact.mid(1, compact.size() - 2));
    }
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default:
        return {};
    }
}

QString jsonValue(const QJsonDocument &document, const QList<JsonStep> &path)
{
    QJsonValue value = document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    for (const JsonStep &step : path) {
        // A step that does not fit the value's kind gives undefined, which no later step can
        // leave, so the answer is empty; an index past the array's end also gives undefined.
        if (const auto *index = std::get_if<int>(&step))
            value = value.isArray() ? value.toArray().at(*index) : QJsonValue();
        else
            value = value.isObject() ? value.toObject().value(std::get<QString>(step)) : QJsonValue();
    }
    return jsonText(value);
}

} // namespace tesmor::replyPaths

#include "capture/CustomUploader.h"

#include "async/RunOn.h"
#include "capture/UploadExchange.h"
#include "net/LinkCheck.h"
#include "net/MultipartForm.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThreadPool>
#include <QUrl>
#include <QXmlStreamReader>

#include <optional>

namespace tesmor {

namespace {

// The expressions and where they may stand. The request side knows only the picture; the reply
// side also the server's answer.
enum class Side { request, reply };
struct ExpressionKind {
    const char *name;
    Side side;
    int minimumArguments;
    int maximumArguments;
};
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

// A step of a JSON path: a member name or an array index.
using JsonStep = std::variant<QString, int>;

// "data.files[0].url", "[0].link", optionally after "$." as JSONPath writes it. None when malformed.
std::optional<QList<JsonStep>> parseJsonPath(QString path)
{
    if (path.startsWith(QLatin1String("$.")))
        path = path.mid(2);
    else if (path.startsWith(QLatin1Char('$')))
        path = path.mid(1);
    QList<JsonStep> steps;
    qsizetype i = 0;
    while (i < path.size()) {
        if (path.at(i) == QLatin1Char('[')) {
            const qsizetype close = path.indexOf(QLatin1Char(']'), i);
            bool ok = false;
            const int index = close < 0 ? -1 : path.mid(i + 1, close - i - 1).toInt(&ok);
            if (!ok || index < 0)
                return std::nullopt;
            steps.append(index);
            i = close + 1;
            if (i < path.size() && path.at(i) == QLatin1Char('.'))
                ++i;
            continue;
        }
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

// The subset of XPath taken: "/root/a/b", "a/b" (from the root element), "//b/c" (the first b
// anywhere), "name[N]" (the N-th of that name, from 1), and a last step "@attribute" or
// "text()". Names match the local name, whatever the namespace prefix.
struct XmlPath {
    struct Step {
        QString name;
        int index = 0; // 0: any
    };
    bool anywhere = false;
    QList<Step> steps;
    QString attribute;
};

QString localName(const QString &name)
{
    const qsizetype colon = name.indexOf(QLatin1Char(':'));
    return colon < 0 ? name : name.mid(colon + 1);
}

std::optional<XmlPath> parseXmlPath(QString path)
{
    XmlPath parsed;
    if (path.startsWith(QLatin1String("//"))) {
        parsed.anywhere = true;
        path = path.mid(2);
    } else if (path.startsWith(QLatin1Char('/'))) {
        path = path.mid(1);
    }
    QStringList steps = path.split(QLatin1Char('/'));
    if (!steps.isEmpty() && steps.last().startsWith(QLatin1Char('@'))) {
        parsed.attribute = localName(steps.takeLast().mid(1));
        if (parsed.attribute.isEmpty())
            return std::nullopt;
    } else if (!steps.isEmpty() && steps.last() == QLatin1String("text()")) {
        steps.removeLast();
    }
    static const QRegularExpression stepPattern(QStringLiteral("^([A-Za-z_][\\w.:-]*)(?:\\[(\\d+)\\])?$"));
    for (const QString &step : std::as_const(steps)) {
        const QRegularExpressionMatch match = stepPattern.match(step);
        if (!match.hasMatch())
            return std::nullopt;
        const int index = match.captured(2).isEmpty() ? 0 : match.captured(2).toInt();
        if (!match.captured(2).isEmpty() && index < 1)
            return std::nullopt;
        parsed.steps.append({localName(match.captured(1)), index});
    }
    if (parsed.steps.isEmpty())
        return std::nullopt;
    return parsed;
}

// Nesting beyond this in a reply is not followed: the reader keeps a frame per open element.
constexpr int maximumXmlDepth = 256;

// The text (or attribute) of the first element `path` selects; empty when there is none or the
// reply is not well-formed XML up to it.
QString xmlValue(const QByteArray &body, const XmlPath &path)
{
    struct Frame {
        int matched; // how many steps of the path end at this element, less one; -1 for none
        QHash<QString, int> seen; // children so far, by name
    };
    QXmlStreamReader reader(body);
    QList<Frame> stack;
    qsizetype targetDepth = -1;
    QString text;
    const int last = int(path.steps.size()) - 1;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            if (targetDepth >= 0) {
                stack.append(Frame{-1, {}});
                break;
            }
            if (stack.size() >= maximumXmlDepth)
                return {};
            const QString name = reader.name().toString();
            const int count = stack.isEmpty() ? 1 : ++stack.last().seen[name];
            const auto fits = [&](int step) {
                const XmlPath::Step &wanted = path.steps[step];
                return wanted.name == name && (wanted.index == 0 || wanted.index == count);
            };
            // An absolute path starts at the root; a path from "//" anywhere its first step fits.
            const bool chainGoesOn = stack.isEmpty() ? !path.anywhere : stack.last().matched >= 0;
            const int next = stack.isEmpty() ? 0 : stack.last().matched + 1;
            int matched = -1;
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
            for (const QXmlStreamAttribute &attribute : reader.attributes()) {
                if (attribute.name() == path.attribute)
                    return attribute.value().toString();
            }
            break;
        }
        case QXmlStreamReader::Characters:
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
    return {};
}

QString jsonText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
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
        if (const auto *index = std::get_if<int>(&step))
            value = value.isArray() ? value.toArray().at(*index) : QJsonValue();
        else
            value = value.isObject() ? value.toObject().value(std::get<QString>(step)) : QJsonValue();
    }
    return jsonText(value);
}

QString jsonEscaped(const QString &text)
{
    const QByteArray quoted = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(quoted.mid(2, quoted.size() - 4)); // ["..."] without the brackets and quotes
}

QString xmlEscaped(QString text)
{
    return text.replace(QLatin1Char('&'), QLatin1String("&amp;"))
        .replace(QLatin1Char('<'), QLatin1String("&lt;"))
        .replace(QLatin1Char('>'), QLatin1String("&gt;"))
        .replace(QLatin1Char('"'), QLatin1String("&quot;"))
        .replace(QLatin1Char('\''), QLatin1String("&apos;"));
}

// A server's text as a status line: no control or formatting characters, at most 300 characters.
QString shownText(const QString &text)
{
    QString shown;
    for (QChar c : text) {
        const QChar::Category category = c.category();
        const bool hidden = category == QChar::Other_Control || category == QChar::Other_Format
                            || category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
        shown += hidden ? QLatin1Char(' ') : c;
    }
    shown = shown.simplified();
    constexpr qsizetype longest = 300;
    return shown.size() > longest ? shown.left(longest) + QChar(0x2026) : shown;
}

bool isHeaderName(const QString &name)
{
    static const QRegularExpression token(QStringLiteral("^[A-Za-z0-9!#$%&'*+.^_`|~-]+$"));
    return token.match(name).hasMatch();
}

// The scheme and host an expanded request URL must have: https, or http to this machine.
void checkRequestUrl(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme();
    if (!parsed.isValid() || parsed.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        throw UploaderDocumentError(QStringLiteral("RequestURL: \"%1\" is not an https:// address").arg(url));
    if (scheme == QLatin1String("http") && !isLoopbackHost(parsed.host()))
        throw UploaderDocumentError(
            QStringLiteral("RequestURL: plain http:// is taken only for this machine (localhost, 127.0.0.1, ::1); use https:// for %1")
                .arg(parsed.host()));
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
        while (end < text.size() && text.at(end).isLetter() && text.at(end).unicode() < 128)
            ++end;
        if (end == i + 1 || end == text.size() || (text.at(end) != close && text.at(end) != QLatin1Char(':'))) {
            literal += c;
            ++i;
            continue;
        }
        Expression expression{text.mid(i + 1, end - i - 1).toLower(), {}};
        const QString shown = c == QLatin1Char('{') ? QStringLiteral("{%1}").arg(expression.name)
                                                    : QStringLiteral("$%1$").arg(expression.name);
        if (text.at(end) == QLatin1Char(':')) {
            // The older form separates regex arguments with commas, every other one with "|".
            const QChar separator = c == QLatin1Char('$') && expression.name == QLatin1String("regex") ? QLatin1Char(',')
                                                                                                     : QLatin1Char('|');
            QString argument;
            qsizetype j = end + 1;
            for (; j < text.size() && text.at(j) != close; ++j) {
                if (text.at(j) == QLatin1Char('\\') && j + 1 < text.size() && isEscapable(text.at(j + 1))) {
                    argument += text.at(++j);
                } else if (text.at(j) == separator) {
                    expression.arguments.append(std::exchange(argument, QString()));
                } else {
                    argument += text.at(j);
                }
            }
            if (j == text.size())
                fail(QStringLiteral("%1 is not closed with \"%2\"").arg(shown, close));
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
        const QString argument = expression.arguments.value(0);
        if ((expression.name == QLatin1String("header") && argument.trimmed().isEmpty())
            || (expression.name == QLatin1String("json") && !parseJsonPath(argument))
            || (expression.name == QLatin1String("xml") && !parseXmlPath(argument)))
            fail(QStringLiteral("%1 has an argument it cannot use: \"%2\"").arg(shown, argument));
        if (!literal.isEmpty())
            parsed.m_parts.append(std::exchange(literal, QString()));
        parsed.m_parts.append(std::move(expression));
        i = end + 1;
    }
    if (!literal.isEmpty())
        parsed.m_parts.append(literal);
    return parsed;
}

bool UploaderTemplate::uses(QLatin1String name) const
{
    return std::any_of(m_parts.begin(), m_parts.end(), [name](const Part &part) {
        const auto *expression = std::get_if<Expression>(&part);
        return expression && expression->name == name;
    });
}

namespace {

// The document's members, each read with its type checked.
class DocumentReader {
public:
    explicit DocumentReader(const QJsonObject &document) : m_document(document) {}

    QString text(const char *member) const
    {
        const QJsonValue value = m_document.value(QLatin1String(member));
        if (value.isUndefined() || value.isNull())
            return {};
        if (!value.isString())
            throw UploaderDocumentError(QStringLiteral("%1 is not text").arg(QLatin1String(member)));
        return value.toString();
    }

    UploaderTemplate textTemplate(const char *member, bool replySide) const
    {
        return UploaderTemplate::parse(text(member), QLatin1String(member), replySide);
    }

    // An object of names and texts (numbers and true/false are taken as their text).
    QList<std::pair<QString, UploaderTemplate>> templates(const char *member) const
    {
        const QJsonValue value = m_document.value(QLatin1String(member));
        QList<std::pair<QString, UploaderTemplate>> entries;
        if (value.isUndefined() || value.isNull())
            return entries;
        if (!value.isObject())
            throw UploaderDocumentError(QStringLiteral("%1 is not an object of names and values").arg(QLatin1String(member)));
        const QJsonObject object = value.toObject();
        for (auto entry = object.begin(); entry != object.end(); ++entry) {
            const QString where = QStringLiteral("%1.%2").arg(QLatin1String(member), entry.key());
            const QJsonValue item = entry.value();
            if (!item.isString() && !item.isDouble() && !item.isBool())
                throw UploaderDocumentError(QStringLiteral("%1 is not text").arg(where));
            entries.append({entry.key(), UploaderTemplate::parse(jsonText(item), where, false)});
        }
        return entries;
    }

    QStringList texts(const char *member) const
    {
        const QJsonValue value = m_document.value(QLatin1String(member));
        QStringList entries;
        if (value.isUndefined() || value.isNull())
            return entries;
        if (!value.isArray())
            throw UploaderDocumentError(QStringLiteral("%1 is not a list of texts").arg(QLatin1String(member)));
        for (const QJsonValue &item : value.toArray()) {
            if (!item.isString())
                throw UploaderDocumentError(QStringLiteral("%1 is not a list of texts").arg(QLatin1String(member)));
            entries.append(item.toString());
        }
        return entries;
    }

private:
    const QJsonObject &m_document;
};

const std::pair<const char *, CustomUploader::Body> bodyNames[] = {
    {"None", CustomUploader::Body::none},
    {"MultipartFormData", CustomUploader::Body::multipartFormData},
    {"FormURLEncoded", CustomUploader::Body::formUrlEncoded},
    {"JSON", CustomUploader::Body::json},
    {"XML", CustomUploader::Body::xml},
    {"Binary", CustomUploader::Body::binary},
};

// The regex expressions of `text` must name an entry of the list and a group it has.
void checkRegexReferences(const UploaderTemplate &text, const QList<QRegularExpression> &regexes, const char *member)
{
    for (const UploaderTemplate::Part &part : text.parts()) {
        const auto *expression = std::get_if<UploaderTemplate::Expression>(&part);
        if (!expression || expression->name != QLatin1String("regex"))
            continue;
        bool isNumber = false;
        const int entry = expression->arguments.value(0).toInt(&isNumber);
        if (!isNumber || entry < 1 || entry > regexes.size()) {
            throw UploaderDocumentError(QStringLiteral("%1: {regex:%2} names no entry of RegexList (it has %3)")
                                            .arg(QLatin1String(member), expression->arguments.value(0))
                                            .arg(regexes.size()));
        }
        if (expression->arguments.size() < 2)
            continue;
        const QRegularExpression &regex = regexes[entry - 1];
        const QString group = expression->arguments[1];
        const int groupNumber = group.toInt(&isNumber);
        if (isNumber ? (groupNumber < 0 || groupNumber > regex.captureCount()) : !regex.namedCaptureGroups().contains(group)) {
            throw UploaderDocumentError(QStringLiteral("%1: RegexList entry %2 has no group \"%3\"")
                                            .arg(QLatin1String(member))
                                            .arg(entry)
                                            .arg(group));
        }
    }
}

} // namespace

CustomUploader CustomUploader::fromDocument(const QByteArray &bytes, const QString &fileName)
{
    if (bytes.size() > maximumDocumentBytes)
        throw UploaderDocumentError(QStringLiteral("The uploader document is larger than %1 KiB").arg(maximumDocumentBytes / 1024));
    QByteArray json = bytes;
    if (json.startsWith("\xEF\xBB\xBF"))
        json.remove(0, 3);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        throw UploaderDocumentError(QStringLiteral("The uploader document is not JSON (%1 at byte %2)")
                                        .arg(parseError.errorString())
                                        .arg(parseError.offset));
    }
    if (!document.isObject())
        throw UploaderDocumentError(QStringLiteral("The uploader document is not a JSON object"));
    return fromJson(document.object(), QFileInfo(fileName).completeBaseName());
}

CustomUploader CustomUploader::fromJson(const QJsonObject &document, const QString &fallbackName)
{
    const DocumentReader read(document);
    CustomUploader uploader;
    uploader.m_document = document;
    const QString name = read.text("Name").trimmed();
    uploader.m_name = name.isEmpty() ? fallbackName.trimmed() : name;
    if (uploader.m_name.isEmpty() || uploader.m_name != shownText(uploader.m_name))
        throw UploaderDocumentError(QStringLiteral("The uploader needs a Name of visible characters (at most 300)"));
    read.text("Version"); // any version: its members are read by their names

    const QString destinations = read.text("DestinationType");
    if (!destinations.isEmpty()) {
        const QStringList kinds = destinations.split(QLatin1Char(','), Qt::SkipEmptyParts);
        const bool forImages = std::any_of(kinds.begin(), kinds.end(), [](const QString &kind) {
            return kind.trimmed().compare(QLatin1String("ImageUploader"), Qt::CaseInsensitive) == 0;
        });
        if (!forImages) {
            throw UploaderDocumentError(QStringLiteral("The uploader %1 is for %2, not for images: Tesmor sends only screenshots to custom uploaders")
                                            .arg(uploader.m_name, destinations.trimmed()));
        }
    }

    const QString method = read.text("RequestMethod").trimmed().toUpper();
    uploader.m_method = method.isEmpty() ? QByteArray("POST") : method.toLatin1();
    if (uploader.m_method != "POST" && uploader.m_method != "PUT" && uploader.m_method != "PATCH")
        throw UploaderDocumentError(QStringLiteral("RequestMethod %1 cannot send a picture: use POST, PUT or PATCH").arg(method));

    if (read.text("RequestURL").trimmed().isEmpty())
        throw UploaderDocumentError(QStringLiteral("The uploader has no RequestURL"));
    uploader.m_requestUrl = read.textTemplate("RequestURL", false);
    uploader.m_parameters = read.templates("Parameters");
    uploader.m_headers = read.templates("Headers");
    for (const auto &[headerName, value] : std::as_const(uploader.m_headers)) {
        if (!isHeaderName(headerName))
            throw UploaderDocumentError(QStringLiteral("Headers: \"%1\" is not a header name").arg(headerName));
    }
    uploader.m_arguments = read.templates("Arguments");
    uploader.m_fileFormName = read.text("FileFormName").trimmed();
    uploader.m_data = read.textTemplate("Data", false);

    const QString body = read.text("Body").trimmed();
    if (body.isEmpty()) {
        uploader.m_body = Body::multipartFormData;
    } else {
        const auto known = std::find_if(std::begin(bodyNames), std::end(bodyNames), [&body](const auto &entry) {
            return body.compare(QLatin1String(entry.first), Qt::CaseInsensitive) == 0;
        });
        if (known == std::end(bodyNames))
            throw UploaderDocumentError(QStringLiteral("Body \"%1\" is none of None, MultipartFormData, FormURLEncoded, JSON, XML, Binary").arg(body));
        uploader.m_body = known->second;
    }
    if (uploader.m_body == Body::multipartFormData && uploader.m_fileFormName.isEmpty())
        throw UploaderDocumentError(QStringLiteral("A MultipartFormData body needs FileFormName, the form field of the picture"));
    if (uploader.m_body == Body::xml && uploader.m_data.isEmpty()) {
        static const QRegularExpression xmlName(QStringLiteral("^[A-Za-z_][A-Za-z0-9._-]*$"));
        for (const auto &[argument, value] : std::as_const(uploader.m_arguments)) {
            if (!xmlName.match(argument).hasMatch())
                throw UploaderDocumentError(QStringLiteral("Arguments: \"%1\" cannot be an XML element name").arg(argument));
        }
    }

    // The picture has to go somewhere: as the file of the form, as the body, or as {input}.
    const bool sendsInData = uploader.m_body == Body::json || uploader.m_body == Body::xml;
    bool sendsPicture = uploader.m_body == Body::multipartFormData || uploader.m_body == Body::binary
                        || uploader.m_requestUrl.uses(QLatin1String("input")) || (sendsInData && uploader.m_data.uses(QLatin1String("input")));
    for (const auto *entries : {&uploader.m_parameters, &uploader.m_headers, &uploader.m_arguments}) {
        for (const auto &[entryName, value] : *entries)
            sendsPicture = sendsPicture || value.uses(QLatin1String("input"));
    }
    if (!sendsPicture)
        throw UploaderDocumentError(QStringLiteral("The uploader never sends the picture: Body is %1 and no {input} stands in the request")
                                        .arg(body.isEmpty() ? QStringLiteral("None") : body));

    uploader.m_url = read.textTemplate("URL", true);
    uploader.m_thumbnailUrl = read.textTemplate("ThumbnailURL", true);
    uploader.m_deletionUrl = read.textTemplate("DeletionURL", true);
    uploader.m_errorMessage = read.textTemplate("ErrorMessage", true);
    uploader.m_regexList = read.texts("RegexList");
    QList<QRegularExpression> regexes;
    for (qsizetype i = 0; i < uploader.m_regexList.size(); ++i) {
        QRegularExpression regex(uploader.m_regexList[i]);
        if (!regex.isValid())
            throw UploaderDocumentError(QStringLiteral("RegexList entry %1: %2").arg(i + 1).arg(regex.errorString()));
        regexes.append(regex);
    }
    checkRegexReferences(uploader.m_url, regexes, "URL");
    checkRegexReferences(uploader.m_thumbnailUrl, regexes, "ThumbnailURL");
    checkRegexReferences(uploader.m_deletionUrl, regexes, "DeletionURL");
    checkRegexReferences(uploader.m_errorMessage, regexes, "ErrorMessage");

    // The address as a request would have it, so that a wrong scheme or host shows now.
    checkRequestUrl(uploader.expand(uploader.m_requestUrl, UploadPicture{{}, QStringLiteral("x.jpg"), {}}, nullptr, {}, Escape::url));
    return uploader;
}

QJsonObject CustomUploader::summary() const
{
    const auto names = [](const QList<std::pair<QString, UploaderTemplate>> &entries) {
        QJsonArray array;
        for (const auto &[name, value] : entries)
            array.append(name);
        return array;
    };
    QString requestUrl = m_document.value(QLatin1String("RequestURL")).toString();
    if (const qsizetype query = requestUrl.indexOf(QLatin1Char('?')); query >= 0)
        requestUrl = requestUrl.left(query);
    QJsonObject summary{
        {QStringLiteral("name"), m_name},
        {QStringLiteral("requestMethod"), QString::fromLatin1(m_method)},
        {QStringLiteral("requestURL"), requestUrl},
        {QStringLiteral("body"), QLatin1String(std::find_if(std::begin(bodyNames), std::end(bodyNames), [this](const auto &entry) {
                                                   return entry.second == m_body;
                                               })->first)},
        {QStringLiteral("parameters"), names(m_parameters)},
        {QStringLiteral("headers"), names(m_headers)},
        {QStringLiteral("arguments"), names(m_arguments)},
    };
    for (const char *member : {"Version", "DestinationType", "FileFormName", "URL", "ThumbnailURL", "DeletionURL"}) {
        const QJsonValue value = m_document.value(QLatin1String(member));
        if (value.isString())
            summary.insert(QString::fromLatin1(member).replace(0, 1, QString::fromLatin1(member).left(1).toLower()), value);
    }
    return summary;
}

QString CustomUploader::expand(const UploaderTemplate &text, const UploadPicture &picture, const HttpResponse *response,
                               const QString &requestUrl, Escape escape) const
{
    // The reply is decoded once, and only when an expression reads it as JSON.
    std::optional<QJsonDocument> json;
    const auto replyText = [response] { return response ? QString::fromUtf8(response->body) : QString(); };
    QString expanded;
    for (const UploaderTemplate::Part &part : text.parts()) {
        if (const auto *literal = std::get_if<QString>(&part)) {
            expanded += *literal;
            continue;
        }
        const auto &[name, arguments] = std::get<UploaderTemplate::Expression>(part);
        const QString argument = arguments.value(0);
        QString value;
        if (name == QLatin1String("filename")) {
            value = picture.fileName;
        } else if (name == QLatin1String("random")) {
            value = arguments.at(QRandomGenerator::global()->bounded(int(arguments.size())));
        } else if (name == QLatin1String("input")) {
            value = QString::fromLatin1(picture.bytes.toBase64());
        } else if (name == QLatin1String("response")) {
            value = replyText();
        } else if (name == QLatin1String("responseurl")) {
            value = requestUrl;
        } else if (name == QLatin1String("header")) {
            value = response ? QString::fromUtf8(response->header(argument.trimmed().toUtf8())) : QString();
        } else if (name == QLatin1String("json")) {
            if (!json && response)
                json = QJsonDocument::fromJson(response->body);
            if (json)
                value = jsonValue(*json, *parseJsonPath(argument));
        } else if (name == QLatin1String("xml")) {
            value = response ? xmlValue(response->body, *parseXmlPath(argument)) : QString();
        } else if (name == QLatin1String("regex")) {
            const QRegularExpressionMatch match = QRegularExpression(m_regexList.value(argument.toInt() - 1)).match(replyText());
            const QString group = arguments.value(1, QStringLiteral("0"));
            bool isNumber = false;
            const int groupNumber = group.toInt(&isNumber);
            value = isNumber ? match.captured(groupNumber) : match.captured(group);
        }
        switch (escape) {
        case Escape::none:
            expanded += value;
            break;
        case Escape::json:
            expanded += jsonEscaped(value);
            break;
        case Escape::xml:
            expanded += xmlEscaped(value);
            break;
        case Escape::url:
            expanded += QString::fromLatin1(QUrl::toPercentEncoding(value));
            break;
        }
    }
    return expanded;
}

HttpRequest CustomUploader::request(const UploadPicture &picture) const
{
    const auto expanded = [&](const UploaderTemplate &text) { return expand(text, picture, nullptr, {}); };
    // Values in the address are percent-encoded: a file name or the picture's Base64 is data there.
    QString url = expand(m_requestUrl, picture, nullptr, {}, Escape::url);
    QStringList query;
    for (const auto &[name, value] : m_parameters)
        query.append(QString::fromLatin1(QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(expanded(value))));
    if (!query.isEmpty()) {
        const qsizetype fragment = url.indexOf(QLatin1Char('#'));
        if (fragment >= 0)
            url.truncate(fragment);
        url += (url.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?')) + query.join(QLatin1Char('&'));
    }
    checkRequestUrl(url);

    HttpRequest request;
    request.method = m_method;
    request.url = QUrl(url, QUrl::StrictMode).toEncoded();
    bool typed = false;
    for (const auto &[name, value] : m_headers) {
        const QString text = expanded(value);
        if (text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(0)))
            throw UploaderDocumentError(QStringLiteral("Headers.%1 holds a line break").arg(name));
        const bool isType = name.compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0;
        if (isType && m_body == Body::multipartFormData)
            continue; // the form's own type carries its boundary
        typed = typed || isType;
        request.headers.append({name.toLatin1(), text.toUtf8()});
    }
    const auto setBody = [&](QByteArray bytes, const QByteArray &type) {
        if (!typed && !type.isEmpty())
            request.headers.append({"Content-Type", type});
        request.body = HttpBody::bytes(std::move(bytes));
    };

    switch (m_body) {
    case Body::none:
        setBody({}, {});
        break;
    case Body::binary:
        setBody(picture.bytes, picture.mimeType.toUtf8());
        break;
    case Body::multipartFormData: {
        MultipartForm form;
        for (const auto &[name, value] : m_arguments)
            form.addField(name, expanded(value));
        form.addFile(m_fileFormName, picture.fileName, picture.mimeType.toUtf8(), picture.bytes);
        request.headers.append({"Content-Type", form.contentType()});
        request.body = HttpBody::bytes(form.body());
        break;
    }
    case Body::formUrlEncoded: {
        QByteArrayList fields;
        for (const auto &[name, value] : m_arguments)
            fields.append(QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(expanded(value)));
        setBody(fields.join('&'), "application/x-www-form-urlencoded");
        break;
    }
    case Body::json: {
        // Values land inside the document's own text: escaped, so a file name cannot end a string.
        if (!m_data.isEmpty()) {
            setBody(expand(m_data, picture, nullptr, {}, Escape::json).toUtf8(), "application/json");
            break;
        }
        QJsonObject object;
        for (const auto &[name, value] : m_arguments)
            object.insert(name, expanded(value));
        setBody(QJsonDocument(object).toJson(QJsonDocument::Compact), "application/json");
        break;
    }
    case Body::xml: {
        QString text;
        if (!m_data.isEmpty()) {
            text = expand(m_data, picture, nullptr, {}, Escape::xml);
        } else {
            text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>");
            for (const auto &[name, value] : m_arguments)
                text += QStringLiteral("<%1>%2</%1>").arg(name, xmlEscaped(expanded(value)));
            text += QLatin1String("</root>");
        }
        setBody(text.toUtf8(), "application/xml");
        break;
    }
    }
    return request;
}

UploaderResult CustomUploader::result(const UploadPicture &picture, const QString &requestUrl,
                                      const HttpResponse &response) const
{
    const auto expanded = [&](const UploaderTemplate &text) {
        return expand(text, picture, &response, requestUrl).trimmed();
    };
    const int status = response.status;
    const QString error = shownText(expanded(m_errorMessage));
    if (status < 200 || status > 299)
        throw UploadError(error.isEmpty() ? QStringLiteral("Upload failed (%1)").arg(status) : error, status);
    // Without a URL member the whole answer is the link.
    const QString link = m_url.isEmpty() ? QString::fromUtf8(response.body).trimmed() : expanded(m_url);
    if (link.isEmpty())
        throw UploadError(error.isEmpty() ? QStringLiteral("The server's reply holds no link") : error, status);
    if (!isUsableLink(link))
        throw UploadError(QStringLiteral("The server answered an unusable link"), status);
    const auto usable = [](const QString &candidate) { return isUsableLink(candidate) ? candidate : QString(); };
    return {link, usable(expanded(m_thumbnailUrl)), usable(expanded(m_deletionUrl))};
}

QCoro::Task<UploaderResult> upload(const CustomUploader &uploader, QByteArray image, QString fileName, QString mime,
                                   QString caFile)
{
    HttpSession::Options options;
    options.caFile = std::move(caFile);
    options.loopbackHttp = true; // the request's URL was checked: plain http only to this machine
    // Named and moved: GCC 12 destroys a temporary lambda in a co_await twice.
    auto send = [uploader, picture = UploadPicture{std::move(image), std::move(fileName), std::move(mime)},
                 session = HttpSession(options)] {
        const HttpRequest request = uploader.request(picture);
        const HttpResponse response = session.send(request);
        return uploader.result(picture, QString::fromUtf8(request.url), response);
    };
    // Awaited into a variable: GCC 12 mishandles the temporary of `co_return co_await`.
    UploaderResult result = co_await runOn(QThreadPool::globalInstance(), std::move(send));
    co_return result;
}

} // namespace tesmor

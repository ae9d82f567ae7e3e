/*
 * Reads a custom uploader document, a JSON object, into a CustomUploader and checks it whole; it
 * also gives a listing summary and a display-ready form of a text. fromDocument limits the size,
 * drops a UTF-8 byte-order mark and parses the JSON. fromJson then reads each member through
 * DocumentReader, which throws UploaderDocumentError for a member of the wrong type. It then
 * checks the members against each other: method, body, header names, XML names, that the picture
 * is sent somewhere, that each {regex:…} reference exists, and finally the expanded request
 * address. The JSON object as read stays in m_document for document() and summary().
 */
#include "capture/CustomUploader.h"

#include "capture/ReplyPaths.h"
#include "net/LinkCheck.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

namespace tesmor {

namespace {

// A header name must be one or more of the token characters HTTP allows: "X-Api-Key" passes, while
// "X Api" and an empty name fail.
bool isHeaderName(const QString &name)
{
    static const QRegularExpression token(QStringLiteral("^[A-Za-z0-9!#$%&'*+.^_`|~-]+$"));
    return token.match(name).hasMatch();
}

// The document's members, each read with its type checked.
class DocumentReader {
public:
    // Only a reference is held, so the reader must not outlive `document`; in fromJson both live
    // only for that call.
    explicit DocumentReader(const QJsonObject &document) : m_document(document) {}

    QString text(const char *member) const
    {
        const QJsonValue value = m_document.value(QLatin1String(member));
        // Absent and null both read as an empty text, so a caller cannot tell them from "".
        if (value.isUndefined() || value.isNull())
            return {};
        if (!value.isString())
            throw UploaderDocumentError(QStringLiteral("%1 is not text").arg(QLatin1String(member)));
        return value.toString();
    }

    // Empty text is parsed too, and the member's name becomes the location used in parse errors.
    UploaderTemplate textTemplate(const char *member, bool replySide) const
    {
        return UploaderTemplate::parse(text(member), QLatin1String(member), replySide);
    }

    // An object of names and texts (numbers and true/false are taken as their text).
    QList<std::pair<QString, UploaderTemplate>> templates(const char *member) const
    {
        // Errors name the entry, as in "Headers.X-Key". Arrays and objects as values throw, and
        // entries come in QJsonObject's key order, which is sorted rather than the file's order.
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
            entries.append({entry.key(), UploaderTemplate::parse(replyPaths::jsonText(item), where, false)});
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
        // One item that is not text rejects the whole list.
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

// Used both ways: fromJson looks a name up ignoring case, and summary writes a Body back in this
// table's spelling. Each Body value has exactly one entry here.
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
    // Only expressions named "regex" are checked. The first argument is a 1-based entry, so
    // "{regex:2}" with two entries uses regexes[1], while "0", "3" or "x" throw.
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
        // Without a second argument, only the entry is checked.
        if (expression->arguments.size() < 2)
            continue;
        const QRegularExpression &regex = regexes[entry - 1];
        const QString group = expression->arguments[1];
        const int groupNumber = group.toInt(&isNumber);
        // A numeric group runs from 0 (the whole match) to captureCount. For "id=(\d+)", "1"
        // passes and "2" throws. Any other text must be a named group of the entry.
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
    // The size is checked before any copy or parse; the message shows the limit as 1024 KiB.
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
    // completeBaseName drops only the last suffix: "host.v2.sxcu" names the uploader "host.v2".
    return fromJson(document.object(), QFileInfo(fileName).completeBaseName());
}

CustomUploader CustomUploader::fromJson(const QJsonObject &document, const QString &fallbackName)
{
    const DocumentReader read(document);
    CustomUploader uploader;
    uploader.m_document = document;
    const QString name = read.text("Name").trimmed();
    uploader.m_name = name.isEmpty() ? fallbackName.trimmed() : name;
    // A name is taken only if shownText leaves it unchanged, so control characters, doubled inner
    // spaces or more than 300 characters throw. "Foo  Bar" fails because simplified collapses the
    // two spaces.
    if (uploader.m_name.isEmpty() || uploader.m_name != shownText(uploader.m_name))
        throw UploaderDocumentError(QStringLiteral("The uploader needs a Name of visible characters (at most 300)"));
    // Read only for its type check: a Version that is not text throws.
    read.text("Version"); // any version: its members are read by their names

    const QString destinations = read.text("DestinationType");
    if (!destinations.isEmpty()) {
        // "ImageUploader, FileUploader" passes on its first entry, "TextUploader" throws, and an
        // absent DestinationType is taken.
        const QStringList kinds = destinations.split(QLatin1Char(','), Qt::SkipEmptyParts);
        const bool forImages = std::any_of(kinds.begin(), kinds.end(), [](const QString &kind) {
            return kind.trimmed().compare(QLatin1String("ImageUploader"), Qt::CaseInsensitive) == 0;
        });
        if (!forImages) {
            throw UploaderDocumentError(QStringLiteral("The uploader %1 is for %2, not for images: Tesmor sends only screenshots to custom uploaders")
                                            .arg(uploader.m_name, destinations.trimmed()));
        }
    }

    // "put" is taken as PUT; an absent method means POST.
    const QString method = read.text("RequestMethod").trimmed().toUpper();
    uploader.m_method = method.isEmpty() ? QByteArray("POST") : method.toLatin1();
    if (uploader.m_method != "POST" && uploader.m_method != "PUT" && uploader.m_method != "PATCH")
        throw UploaderDocumentError(QStringLiteral("RequestMethod %1 cannot send a picture: use POST, PUT or PATCH").arg(method));

    // The raw text is tested before parsing, so a RequestURL of blanks is rejected here.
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
    // A form upload has no field for the picture without FileFormName.
    if (uploader.m_body == Body::multipartFormData && uploader.m_fileFormName.isEmpty())
        throw UploaderDocumentError(QStringLiteral("A MultipartFormData body needs FileFormName, the form field of the picture"));
    // The XML name rule applies to Arguments only when Data is empty: a letter or underscore
    // first, then letters, digits, ".", "_" or "-". "file_name" passes and "1st" throws.
    if (uploader.m_body == Body::xml && uploader.m_data.isEmpty()) {
        static const QRegularExpression xmlName(QStringLiteral("^[A-Za-z_][A-Za-z0-9._-]*$"));
        for (const auto &[argument, value] : std::as_const(uploader.m_arguments)) {
            if (!xmlName.match(argument).hasMatch())
                throw UploaderDocumentError(QStringLiteral("Arguments: \"%1\" cannot be an XML element name").arg(argument));
        }
    }

    // The picture has to go somewhere: as the file of the form, as the body, or as {input}.
    const bool sendsInData = uploader.m_body == Body::json || uploader.m_body == Body::xml;
    // Multipart and Binary always carry the picture, while JSON and XML count only when Data uses
    // {input}. Any body counts when {input} appears in RequestURL or in a parameter, header or
    // argument value; None and FormURLEncoded depend on that alone.
    bool sendsPicture = uploader.m_body == Body::multipartFormData || uploader.m_body == Body::binary
                        || uploader.m_requestUrl.uses(QLatin1String("input")) || (sendsInData && uploader.m_data.uses(QLatin1String("input")));
    for (const auto *entries : {&uploader.m_parameters, &uploader.m_headers, &uploader.m_arguments}) {
        for (const auto &[entryName, value] : *entries)
            sendsPicture = sendsPicture || value.uses(QLatin1String("input"));
    }
    if (!sendsPicture)
        throw UploaderDocumentError(QStringLiteral("The uploader never sends the picture: Body is %1 and no {input} stands in the request")
                                        .arg(body.isEmpty() ? QStringLiteral("None") : body));

    // These four are read with replySide set, unlike the request members above.
    uploader.m_url = read.textTemplate("URL", true);
    uploader.m_thumbnailUrl = read.textTemplate("ThumbnailURL", true);
    uploader.m_deletionUrl = read.textTemplate("DeletionURL", true);
    uploader.m_errorMessage = read.textTemplate("ErrorMessage", true);
    uploader.m_regexList = read.texts("RegexList");
    QList<QRegularExpression> regexes;
    // Each entry is compiled here so that errors report a 1-based position and the references
    // below are checked against real capture groups.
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
    // Every check above throws instead of returning, so only a document that passed all of them
    // comes back.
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
                                                   // The search always finds an entry, because
                                                   // bodyNames covers every Body value.
                                                   return entry.second == m_body;
                                               })->first)},
        {QStringLiteral("parameters"), names(m_parameters)},
        {QStringLiteral("headers"), names(m_headers)},
        {QStringLiteral("arguments"), names(m_arguments)},
    };
    // Copied only when they are text. The first letter is lowered, so "ThumbnailURL" becomes
    // "thumbnailURL".
    for (const char *member : {"Version", "DestinationType", "FileFormName", "URL", "ThumbnailURL", "DeletionURL"}) {
        const QJsonValue value = m_document.value(QLatin1String(member));
        if (value.isString())
            summary.insert(QString::fromLatin1(member).replace(0, 1, QString::fromLatin1(member).left(1).toLower()), value);
    }
    return summary;
}

QString CustomUploader::shownText(const QString &text)
{
    QString shown;
    for (QChar c : text) {
        const QChar::Category category = c.category();
        // Hidden characters become spaces before simplified trims the text and collapses runs of
        // spaces, so "Bad\nrequest" shows as "Bad request".
        const bool hidden = category == QChar::Other_Control || category == QChar::Other_Format
                            || category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
        shown += hidden ? QLatin1Char(' ') : c;
    }
    shown = shown.simplified();
    constexpr qsizetype longest = 300;
    // A longer text keeps 300 characters and gains an ellipsis, 301 in all.
    return shown.size() > longest ? shown.left(longest) + QChar(0x2026) : shown;
}

void CustomUploader::checkRequestUrl(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme();
    if (!parsed.isValid() || parsed.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        throw UploaderDocumentError(QStringLiteral("RequestURL: \"%1\" is not an https:// address").arg(url));
    // Any host isLoopbackHost does not accept must use https.
    if (scheme == QLatin1String("http") && !isLoopbackHost(parsed.host()))
        throw UploaderDocumentError(
            QStringLiteral("RequestURL: plain http:// is taken only for this machine (localhost, 127.0.0.1, ::1); use https:// for %1")
                .arg(parsed.host()));
}

} // namespace tesmor

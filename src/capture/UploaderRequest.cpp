// An uploader's request for one picture, and what the server's answer to it says.
#include "capture/CustomUploader.h"

#include "async/RunOn.h"
#include "capture/ReplyPaths.h"
#include "capture/UploadExchange.h"
#include "net/LinkCheck.h"
#include "net/MultipartForm.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThreadPool>
#include <QUrl>

#include <optional>

namespace tesmor {

namespace {

// Escapes text as JSON would inside a string literal, by serialising a one-element array and
// stripping its delimiters.
QString jsonEscaped(const QString &text)
{
    const QByteArray quoted = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // For the text a"b the compact output is ["a\"b"]; dropping the two leading and the two
    // trailing characters leaves a\"b.
    return QString::fromUtf8(quoted.mid(2, quoted.size() - 4)); // ["..."] without the brackets and quotes
}

QString xmlEscaped(QString text)
{
    // The & is replaced first. Done later, it would also escape the ampersands of the entities
    // already inserted, turning &lt; into &amp;lt;.
    return text.replace(QLatin1Char('&'), QLatin1String("&amp;"))
        .replace(QLatin1Char('<'), QLatin1String("&lt;"))
        .replace(QLatin1Char('>'), QLatin1String("&gt;"))
        .replace(QLatin1Char('"'), QLatin1String("&quot;"))
        .replace(QLatin1Char('\''), QLatin1String("&apos;"));
}

} // namespace

// Builds the text part by part: literals pass unchanged, and each expression's value is escaped
// according to escape. With a null response, reply expressions give empty text, and responseurl
// gives requestUrl.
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
            // Picks one of the arguments uniformly. The expression table requires at least one
            // argument for random, so bounded never gets zero.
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
            // The body is decoded at most once per expand call. A malformed body still yields a
            // document, which is cached, so later json parts do not parse it again.
            if (!json && response)
                json = QJsonDocument::fromJson(response->body);
            if (json)
                value = replyPaths::jsonValue(*json, *replyPaths::parseJsonPath(argument));
        } else if (name == QLatin1String("xml")) {
            value = response ? replyPaths::xmlValue(response->body, *replyPaths::parseXmlPath(argument)) : QString();
        } else if (name == QLatin1String("regex")) {
            // The first argument is a 1-based index into m_regexList, so regex:2 uses the second
            // pattern. An index out of range gives an empty pattern through value().
            const QRegularExpressionMatch match = QRegularExpression(m_regexList.value(argument.toInt() - 1)).match(replyText());
            // The second argument names the group: a number selects by index, other text by name.
            // When it is absent, group 0, the whole match, is used.
            const QString group = arguments.value(1, QStringLiteral("0"));
            bool isNumber = false;
            const int groupNumber = group.toInt(&isNumber);
            value = isNumber ? match.captured(groupNumber) : match.captured(group);
        }
        // Only expression values are escaped; literal template text is inserted exactly as
        // written.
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

// Builds the HTTP request: the URL with its parameters appended, headers from their templates,
// then a body chosen by m_body.
HttpRequest CustomUploader::request(const UploadPicture &picture) const
{
    // Values are expanded unescaped here; the URL, JSON and XML cases below ask for the escaping
    // their destination needs.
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
        // Uses & when the URL already carries a query, and otherwise starts one with ?.
        url += (url.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?')) + query.join(QLatin1Char('&'));
    }
    // The final URL, with the parameters included, is checked before the request is built any
    // further.
    checkRequestUrl(url);

    HttpRequest request;
    request.method = m_method;
    request.url = QUrl(url, QUrl::StrictMode).toEncoded();
    bool typed = false;
    for (const auto &[name, value] : m_headers) {
        const QString text = expanded(value);
        // A CR, LF or NUL coming from expanded data could end or split the header line, so such a
        // value is refused.
        if (text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(0)))
            throw UploaderDocumentError(QStringLiteral("Headers.%1 holds a line break").arg(name));
        const bool isType = name.compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0;
        if (isType && m_body == Body::multipartFormData)
            continue; // the form's own type carries its boundary
        // typed records that the document set its own Content-Type, so setBody adds no default
        // type after it.
        typed = typed || isType;
        request.headers.append({name.toLatin1(), text.toUtf8()});
    }
    // Adds the default type only when the document gave none and the body has one; Body::none
    // passes an empty type and so gets no header.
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
        // The multipart type is always set here; any Content-Type from the document was skipped
        // above, so only this one, with its boundary, is sent.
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
            // A non-empty m_data is the body as written, with values JSON-escaped. Otherwise the
            // arguments become a flat object of string members.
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
            // A non-empty m_data is the XML text with values XML-escaped. Otherwise each argument
            // becomes a child element of <root>, named after the argument.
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

// Reads the outcome from the response. A non-2xx status throws with the error template's text;
// otherwise the link comes from the URL template or the whole body. Thumbnail and deletion links
// are kept only when usable and are empty otherwise.
UploaderResult CustomUploader::result(const UploadPicture &picture, const QString &requestUrl,
                                      const HttpResponse &response) const
{
    const auto expanded = [&](const UploaderTemplate &text) {
        return expand(text, picture, &response, requestUrl).trimmed();
    };
    const int status = response.status;
    const QString error = shownText(expanded(m_errorMessage));
    // For example, status 404 with an empty error text throws "Upload failed (404)".
    if (status < 200 || status > 299)
        throw UploadError(error.isEmpty() ? QStringLiteral("Upload failed (%1)").arg(status) : error, status);
    // Without a URL member the whole answer is the link.
    const QString link = m_url.isEmpty() ? QString::fromUtf8(response.body).trimmed() : expanded(m_url);
    if (link.isEmpty())
        throw UploadError(error.isEmpty() ? QStringLiteral("The server's reply holds no link") : error, status);
    // An unusable main link fails the whole upload, while unusable extra links only become empty.
    if (!isUsableLink(link))
        throw UploadError(QStringLiteral("The server answered an unusable link"), status);
    const auto usable = [](const QString &candidate) { return isUsableLink(candidate) ? candidate : QString(); };
    return {link, usable(expanded(m_thumbnailUrl)), usable(expanded(m_deletionUrl))};
}

// Builds the request, sends it and reads the result together on the global thread pool, so the
// blocking send does not run on the awaiting thread.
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
        // The URL that was actually sent is passed on, so {responseurl} in the reply templates
        // sees the expanded address.
        return uploader.result(picture, QString::fromUtf8(request.url), response);
    };
    // Awaited into a variable: GCC 12 mishandles the temporary of `co_return co_await`.
    UploaderResult result = co_await runOn(QThreadPool::globalInstance(), std::move(send));
    co_return result;
}

} // namespace tesmor

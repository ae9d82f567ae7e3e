/*
 * Builds the HTTP request for one screenshot upload and turns the endpoint's reply into a link or
 * a thrown error. uploadRequest sets the method, the headers and the JPEG body, and attaches a
 * progress callback that enforces the reply deadline. linkFromReply first checks the shape of the
 * JSON reply, throwing UploadReplyError when it is wrong. Only then does it choose between
 * returning the link and throwing UploadError with the status. optionalText is the shared check
 * for the optional string members.
 */
#include "capture/UploadExchange.h"

#include "net/LinkCheck.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <optional>

namespace tesmor {

namespace {

// A member that may be absent (or null); present, it must be a string.
std::optional<QString> optionalText(const QJsonObject &reply, QLatin1String name)
{
    // Absent and explicit null both count as missing, so {"url": null} reads the same as a reply
    // without "url".
    const QJsonValue value = reply.value(name);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw UploadReplyError(QStringLiteral("The server's reply has a \"%1\" that is not text").arg(name).toStdString());
    return value.toString();
}

} // namespace

UploadError::UploadError(const QString &message, int status)
    : std::runtime_error(message.toStdString())
    , m_status(status)
{
}

HttpRequest uploadRequest(const QString &url, const QString &key, const QByteArray &jpeg,
                          std::chrono::seconds replyDeadline)
{
    HttpRequest request;
    request.method = "POST";
    request.url = url.toUtf8();
    request.headers = {{"Authorization", "Bearer " + key.toUtf8()}, {"Content-Type", "image/jpeg"}};
    request.body = HttpBody::bytes(jpeg);
    // Called about once a second even while nothing moves, so the deadline holds to the second.
    request.progress = [replyDeadline, sentAt = std::optional<std::chrono::steady_clock::time_point>()](
                           qint64 sent, qint64 length) mutable {
        // Ticks before the whole body is sent do nothing; the deadline clock starts at the first
        // tick where sent equals length.
        if (sent < length)
            return;
        const auto now = std::chrono::steady_clock::now();
        // The first complete tick records the start; later ticks throw once replyDeadline has
        // passed. With a 30 s deadline, the first tick at or after 30 s fails the request.
        if (!sentAt)
            sentAt = now;
        else if (now - *sentAt >= replyDeadline)
            throw HttpError(QStringLiteral("The upload server did not finish its answer within %1 seconds")
                                .arg(replyDeadline.count())
                                .toStdString());
    };
    return request;
}

QString linkFromReply(int status, const QByteArray &body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw UploadReplyError("The server's reply is not a JSON object");
    const QJsonObject reply = document.object();
    const QJsonValue ok = reply.value(QLatin1String("ok"));
    if (ok.isUndefined() || ok.isNull())
        throw UploadReplyError("The server's reply has no \"ok\"");
    if (!ok.isBool())
        throw UploadReplyError("The server's reply has an \"ok\" that is not true or false");
    const std::optional<QString> url = optionalText(reply, QLatin1String("url"));
    const std::optional<QString> error = optionalText(reply, QLatin1String("error"));
    // Every condition must hold: a 200 with "ok" false, or "ok" true with an empty "url", falls
    // through to UploadError.
    if (status == 200 && ok.toBool() && url && !url->isEmpty()) {
        if (!isUsableLink(*url))
            throw UploadError(QStringLiteral("The server answered an unusable link"), status);
        return *url;
    }
    throw UploadError(error ? *error : QStringLiteral("Upload failed (%1)").arg(status), status);
}

} // namespace tesmor

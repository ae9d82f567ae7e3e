#pragma once

#include "capture/UploaderTemplate.h"
#include "net/HttpSession.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <utility>

namespace tesmor {

// The picture one upload sends.
struct UploadPicture {
    QByteArray bytes;
    QString fileName;
    QString mimeType;
};

// What an uploader's server answered: the link, and where it gave them, the thumbnail's link and
// the link that deletes the upload (each of the three passed isUsableLink; the other two are
// empty otherwise).
struct UploaderResult {
    QString link;
    QString thumbnailUrl;
    QString deletionUrl;
};

// One custom uploader: a JSON document in the format image hosts export for screenshot tools
// (the ".sxcu" files), checked whole when it is read, so that an upload never meets an
// expression or member it cannot handle. Only image uploads are taken.
class CustomUploader {
public:
    enum class Body { none, multipartFormData, formUrlEncoded, json, xml, binary };

    static constexpr qsizetype maximumDocumentBytes = 1024 * 1024;

    // One document as read from a file (UTF-8, with or without a byte-order mark); without a
    // "Name", the uploader is named after the file (without its extension).
    static CustomUploader fromDocument(const QByteArray &bytes, const QString &fileName);
    static CustomUploader fromJson(const QJsonObject &document, const QString &fallbackName);

    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    const QJsonObject &document() const { return m_document; } // as imported, secrets and all
    // For listings: the members without the values of headers, parameters and arguments, and
    // the request URL without its query, where keys are often kept.
    QJsonObject summary() const;

    // The request that sends `picture`. Throws UploaderDocumentError when the expanded URL is
    // not one Tesmor sends to, or a header value would hold a line break.
    HttpRequest request(const UploadPicture &picture) const;
    // What the server's answer to a request for `requestUrl` says. Throws UploadError: with the
    // document's ErrorMessage (else "Upload failed (STATUS)") for an answer outside 2xx, "The
    // server's reply holds no link" when the URL comes out empty, "The server answered an
    // unusable link" when the link is not a plain web address.
    UploaderResult result(const UploadPicture &picture, const QString &requestUrl, const HttpResponse &response) const;

private:
    // How an expression's value is written into the text around it.
    enum class Escape { none, json, xml, url };

    CustomUploader() = default;
    // A server's text as a status line: no control or formatting characters, at most 300 characters.
    static QString shownText(const QString &text);
    // The scheme and host an expanded request URL must have: https, or http to this machine.
    static void checkRequestUrl(const QString &url);
    QString expand(const UploaderTemplate &text, const UploadPicture &picture, const HttpResponse *response,
                   const QString &requestUrl, Escape escape = Escape::none) const;

    QString m_name;
    QJsonObject m_document;
    QByteArray m_method;
    Body m_body = Body::multipartFormData;
    UploaderTemplate m_requestUrl;
    QList<std::pair<QString, UploaderTemplate>> m_parameters;
    QList<std::pair<QString, UploaderTemplate>> m_headers;
    QList<std::pair<QString, UploaderTemplate>> m_arguments;
    QString m_fileFormName;
    UploaderTemplate m_data;
    UploaderTemplate m_url;
    UploaderTemplate m_thumbnailUrl;
    UploaderTemplate m_deletionUrl;
    UploaderTemplate m_errorMessage;
    QStringList m_regexList;
};

// Sends `image` with `uploader` on a worker thread and resumes with the server's links. HTTPS
// trusts the system's authorities and `caFile` (tesmor.caFile, may be empty); plain http only
// where the document asks for it and the host is this machine. The answer is read with the
// limits of every reply (64 MiB, 60 s without progress). Throws UploadError (the server's
// answer), HttpError (no answer) or UploaderDocumentError; what() is the text for the user.
QCoro::Task<UploaderResult> upload(const CustomUploader &uploader, QByteArray image, QString fileName, QString mime,
                                   QString caFile);

} // namespace tesmor

#pragma once

#include "net/HttpSession.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <stdexcept>

namespace tesmor {

// The upload endpoint answered, but not with a link. what() is the server's "error" text, else
// "Upload failed (STATUS)".
class UploadError : public std::runtime_error {
public:
    UploadError(const QString &message, int status);
    int status() const { return m_status; }

private:
    int m_status;
};

// The reply could not be read as the endpoint's JSON object; what() says what was wrong with it.
class UploadReplyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One screenshot upload: the JPEG bytes as the whole body, with the bearer key and the JPEG type.
// Once the body is sent, the server has `replyDeadline` to answer in full: one that trickles its
// answer would otherwise hold the capture, and every later one, for as long as it likes. Past
// the deadline the request fails with HttpError.
HttpRequest uploadRequest(const QString &url, const QString &key, const QByteArray &jpeg,
                          std::chrono::seconds replyDeadline);

// The link of a reply. The body is read as {"ok": bool, "url"?: string, "error"?: string} whatever
// the status; only status 200 with "ok" true and a non-empty "url" gives the link (as it stands),
// and only when it is a usable link (isUsableLink): nothing else may reach the clipboard.
// Throws UploadReplyError for a body of another form, else UploadError.
QString linkFromReply(int status, const QByteArray &body);

} // namespace tesmor

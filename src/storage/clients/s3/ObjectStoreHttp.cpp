#include "storage/clients/s3/ObjectStoreHttp.h"

#include "storage/ReplacingFile.h"
#include "storage/UploadSource.h"
#include "storage/StorageError.h"
#include "storage/clients/s3/XMLBits.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <stdexcept>

namespace tesmor::ObjectStoreHttp {

void throwIfNeeded(const HttpResponse &response, std::initializer_list<int> accepted)
{
    if (std::find(accepted.begin(), accepted.end(), response.status) != accepted.end())
        return;
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString body = decoder.decode(response.body);
    if (decoder.hasError())
        body.clear(); // not UTF-8: no message to show
    if (const auto message = XMLBits::value(body, QStringLiteral("Message")))
        throw StorageError(*message);
    if (const auto code = XMLBits::value(body, QStringLiteral("Code")))
        throw StorageError(*code);
    throw StorageError(QStringLiteral("HTTP %1").arg(response.status));
}

void downloadToFile(const HttpSession &session, HttpRequest request, const QString &localPath,
                    std::initializer_list<int> accepted)
{
    ReplacingFile file(localPath); // discarded unless committed
    request.responseSink = &file.device();
    throwIfNeeded(session.send(request), accepted);
    file.commit();
}

qint64 readableFileSize(const QString &localPath)
{
    QFile file;
    openUploadSource(file, localPath);
    return file.size();
}

} // namespace tesmor::ObjectStoreHttp

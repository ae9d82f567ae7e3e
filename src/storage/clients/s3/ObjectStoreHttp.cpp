/*
 * Shared HTTP steps for the object-store client. They turn a response with an unaccepted status
 * into a StorageError and wire curl's progress into a TransferControl. They also download into a
 * ReplacingFile, which takes the place of the local file only when committed at the end.
 * continueToFile resumes from the bytes a ReplacingFile kept, asks for the rest with a range, and
 * checks size and MD5 before it commits.
 */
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
    // The error text comes from the body's Message element, then its Code, then the bare status.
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

void reportTo(HttpRequest &request, const TransferControl &control, Direction direction, qint64 before)
{
    // curl asks far more often than bytes move: only changes are reported.
    request.progress = [&control, direction, before, reportedDone = qint64(-1), reportedTotal = qint64(-1)](
                           qint64 done, qint64 total) mutable {
        // The lambda holds control by reference, so control must outlive the sending of the
        // request. done and total count this request only; before shifts them to the whole file,
        // and an unknown (negative) total stays unknown.
        done += before;
        if (total >= 0)
            total += before;
        // Example: three calls of (10, 100) with before 400 report (410, 500) once.
        if (done != reportedDone || total != reportedTotal) {
            reportedDone = done;
            reportedTotal = total;
            control.report(done, total);
        }
        // Downloads consult checkCancelled on every call. Uploads do so only while done is below
        // total, so an upload with an unknown total is not checked here.
        if (direction == Direction::download || done < total)
            control.checkCancelled();
    };
}

void downloadToFile(const HttpSession &session, HttpRequest request, const QString &localPath,
                    const DownloadFolders *folders, std::initializer_list<int> accepted, const TransferControl &control)
{
    ReplacingFile file(localPath, folders); // discarded unless committed
    // The body goes straight into the replacement file instead of being held in memory.
    request.responseSink = &file.device();
    reportTo(request, control, Direction::download);
    // An unaccepted status throws before commit, so the local file is left as it was.
    throwIfNeeded(session.send(request), accepted);
    control.checkCancelled(); // a cancel that came with the last bytes still leaves nothing
    file.commit();
}

void continueToFile(const HttpSession &session, const std::function<HttpRequest(qint64 from)> &request,
                    const ObjectFacts &facts, const QString &localPath, const DownloadFolders *folders,
                    const TransferControl &control)
{
    ReplacingFile file(localPath, folders, ReplacingFile::Start::continuing);
    // An unknown size (negative) also starts over, since kept bytes cannot be matched against it.
    if (facts.size < 0 || file.keptBytes() > facts.size)
        file.restart(); // kept bytes of another version of the object
    // Example: for an object of 1000 bytes with 400 kept, the request starts at byte 400 and must
    // answer 206. With nothing kept it starts at 0 and must answer 200.
    const qint64 from = file.keptBytes();
    control.progress(from, facts.size);
    // When the kept bytes already reach the size, no request is sent and the checks below run on
    // the kept file alone.
    if (from < facts.size || facts.size < 0) {
        HttpRequest get = request(from);
        get.responseSink = &file.device();
        reportTo(get, control, Direction::download, from);
        // A store that ignored the range sends the whole object: refused, so nothing is doubled.
        throwIfNeeded(session.send(get), {from > 0 ? 206 : 200});
    }
    control.checkCancelled();
    requireWholeDownload(file.size(), facts.size);
    // The MD5 comparison runs only when the object's facts carry one.
    if (!facts.md5.isEmpty() && file.md5() != facts.md5)
        throw StorageError(QStringLiteral("The downloaded file differs from the one on the site"));
    file.commit();
}

qint64 readableFileSize(const QString &localPath)
{
    QFile file;
    // The file is opened through openUploadSource before its size is read.
    openUploadSource(file, localPath);
    return file.size();
}

} // namespace tesmor::ObjectStoreHttp

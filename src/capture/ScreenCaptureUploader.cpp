#include "capture/ScreenCaptureUploader.h"

#include "async/RunOn.h"
#include "capture/CaptureConfig.h"
#include "capture/StatusFlasher.h"
#include "capture/UploadExchange.h"
#include "history/ClipboardMonitor.h"
#include "history/HistoryItem.h"
#include "history/HistoryStore.h"
#include "net/HttpSession.h"
#include "platform/ActiveWindow.h"
#include "platform/Clipboard.h"
#include "platform/RegionCapture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <QPointer>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tesmor {

namespace {

const QString selectingText = QStringLiteral("Select a region\u2026");
const QString uploadingText = QStringLiteral("Uploading\u2026");
const QString unreadableText = QStringLiteral("Could not read screenshot");
const QString copiedText = QStringLiteral("Link copied");
const QString noToolText = QStringLiteral("No screenshot tool: install maim or set tesmor.captureCommand");
const QString placeholderText = QStringLiteral("Set tesmor.uploadURL to your upload server");
const QString noKeyText = QStringLiteral("No upload key: set tesmor.uploadKey");

// An empty owner-only file "tesmor-<UUID>.png" in the temporary folder, for the tool to fill.
// Made here rather than by the tool, so that nobody else can read the picture at any moment.
QString createCaptureFile()
{
    const QString path = QDir::tempPath() + QStringLiteral("/tesmor-")
                         + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".png");
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw RegionCaptureError(QStringLiteral("Could not create the screenshot file: %1")
                                     .arg(QString::fromLocal8Bit(std::strerror(errno)))
                                     .toStdString());
    ::close(fd);
    return path;
}

// The picture re-encoded as JPEG at its own size; none when it cannot be read or encoded.
std::optional<QByteArray> jpegOf(const QString &pngPath)
{
    const QImage image(pngPath);
    if (image.isNull())
        return std::nullopt;
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "JPEG", ScreenCaptureUploader::jpegQuality))
        return std::nullopt;
    return jpeg;
}

} // namespace

ScreenCaptureUploader::ScreenCaptureUploader(HistoryStore &store, Clipboard &clipboard,
                                             std::function<ClipboardMonitor *()> monitor, RegionCapture &regionTool,
                                             const CaptureConfig &config, StatusFlasher &status,
                                             UploadDeadlines deadlines, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_clipboard(clipboard)
    , m_monitor(std::move(monitor))
    , m_regionTool(regionTool)
    , m_config(config)
    , m_status(status)
    , m_deadlines(deadlines)
{
    m_worker.setMaxThreadCount(1);
}

ScreenCaptureUploader::~ScreenCaptureUploader()
{
    m_worker.waitForDone();
}

void ScreenCaptureUploader::captureAndUpload()
{
    if (m_busy)
        return;
    setBusy(true);
    run();
}

void ScreenCaptureUploader::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged(busy);
}

void ScreenCaptureUploader::finishWith(const QString &flash)
{
    if (flash.isEmpty())
        m_status.setTitle(QString());
    else
        m_status.flash(flash);
    setBusy(false);
}

QCoro::Task<> ScreenCaptureUploader::run()
{
    QPointer<ScreenCaptureUploader> self(this);
    if (m_config.hasPlaceholderUrl()) {
        finishWith(placeholderText);
        co_return;
    }
    m_status.setTitle(selectingText);

    QString pngPath;
    RegionCapture::Outcome outcome = RegionCapture::Outcome::cancelled;
    QString failure;
    try {
        pngPath = createCaptureFile();
        outcome = co_await m_regionTool.capture(pngPath);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    const bool taken = outcome == RegionCapture::Outcome::finished && QFileInfo(pngPath).size() >= minimumPictureBytes;
    if (!taken && !pngPath.isEmpty())
        QFile::remove(pngPath);
    if (!self)
        co_return;
    if (!failure.isEmpty()) {
        finishWith(failure);
        co_return;
    }
    if (outcome == RegionCapture::Outcome::unavailable) {
        finishWith(noToolText);
        co_return;
    }
    if (!taken) {
        finishWith(QString());
        co_return;
    }

    // The PNG goes right after it is read, whether or not it could be converted. (Lambdas for the
    // worker are named and moved: GCC 12 destroys a temporary one in a co_await twice.)
    auto convert = [pngPath] {
        std::optional<QByteArray> converted = jpegOf(pngPath);
        QFile::remove(pngPath);
        return converted;
    };
    const std::optional<QByteArray> jpeg = co_await runOn(&m_worker, std::move(convert));
    if (!self)
        co_return;
    if (!jpeg) {
        finishWith(unreadableText);
        co_return;
    }

    m_status.setTitle(uploadingText);
    const QString key = m_config.uploadKey();
    if (key.isEmpty()) {
        finishWith(noKeyText);
        co_return;
    }
    const HttpRequest request = uploadRequest(m_config.uploadUrl(), key, *jpeg, m_deadlines.reply);
    const HttpSession session({m_config.caFile(), m_deadlines.stall});
    auto send = [session, request] {
        const HttpResponse response = session.send(request);
        return linkFromReply(response.status, response.body);
    };
    try {
        const QString link = co_await runOn(&m_worker, std::move(send));
        if (!self)
            co_return;
        copyLink(link);
        finishWith(copiedText);
        Q_EMIT linkCopied(link);
    } catch (const std::exception &error) {
        if (self) {
            finishWith(QString::fromUtf8(error.what()));
            Q_EMIT uploadFailed(QString::fromUtf8(error.what()));
        }
    }
}

void ScreenCaptureUploader::copyLink(const QString &link)
{
    copyOwnText(m_clipboard, m_monitor(), m_store, link);
}

} // namespace tesmor

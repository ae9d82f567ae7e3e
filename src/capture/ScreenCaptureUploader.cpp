/*
 * Runs one screenshot from selection to delivery. It checks the capture target against the
 * settings, makes an owner-only empty file for the region tool, waits for the tool, re-encodes the
 * picture on the single-thread pool m_worker, optionally keeps a copy, delivers it by target kind,
 * and puts the link or the picture on the clipboard and into the history. After each await the run
 * first checks a QPointer to itself, since the object may be destroyed while suspended. m_busy
 * admits one run at a time and is cleared by finishWith, and a picture that could not be delivered
 * is written to a folder before the failure is reported.
 */
#include "capture/ScreenCaptureUploader.h"

#include "async/RunOn.h"
#include "capture/CaptureConfig.h"
#include "capture/CaptureTarget.h"
#include "capture/StatusFlasher.h"
#include "capture/UploadExchange.h"
#include "history/ClipboardMonitor.h"
#include "history/HistoryItem.h"
#include "history/HistoryStore.h"
#include "net/HttpSession.h"
#include "platform/ActiveWindow.h"
#include "platform/Clipboard.h"
#include "platform/RegionCapture.h"
#include "storage/ShareLink.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <QPointer>
#include <QTemporaryFile>
#include <QUrl>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tesmor {

// A picture ready to send, and its name once chosen.
struct EncodedPicture {
    QByteArray bytes;
    QString mimeType;
    QString extension;
    // Pixel size, used for the history entry of a copied picture.
    QSize size;
    // Empty until run() builds it from the name template, once the extension is known.
    QString fileName;
};

namespace {

const QString selectingText = QStringLiteral("Select a region\u2026");
const QString uploadingText = QStringLiteral("Uploading\u2026");
const QString unreadableText = QStringLiteral("Could not read screenshot");
const QString copiedText = QStringLiteral("Link copied");
const QString pictureCopiedText = QStringLiteral("Picture copied");
const QString noToolText = QStringLiteral("No screenshot tool: install maim or set tesmor.captureCommand");
const QString placeholderText = QStringLiteral("Set tesmor.uploadURL to your upload server");
const QString noKeyText = QStringLiteral("No upload key: set tesmor.uploadKey");

// An empty owner-only file "tesmor-<UUID>.png" in the temporary folder, for the tool to fill.
// Made here rather than by the tool, so that nobody else can read the picture at any moment.
QString createCaptureFile()
{
    const QString path = QDir::tempPath() + QStringLiteral("/tesmor-")
                         + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".png");
    // O_EXCL fails rather than open a file that already exists, 0600 leaves it to its owner, and
    // O_CLOEXEC keeps the descriptor out of child processes; it is closed at once, as the tool
    // writes by path.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // A RegionCaptureError, which run() catches like a failure of the tool itself.
    if (fd < 0)
        throw RegionCaptureError(QStringLiteral("Could not create the screenshot file: %1")
                                     .arg(QString::fromLocal8Bit(std::strerror(errno)))
                                     .toStdString());
    ::close(fd);
    return path;
}

// The picture re-encoded in `format` ("jpeg" or "png") at its own size; none when it cannot be
// read or encoded.
std::optional<EncodedPicture> encode(const QString &pngPath, const QString &format, int quality)
{
    // Loads whatever format the file holds; null for a missing, empty or unreadable file.
    const QImage image(pngPath);
    if (image.isNull())
        return std::nullopt;
    // Any format other than "jpeg" gives PNG; quality applies to JPEG only, -1 leaving PNG at Qt's
    // default.
    const bool jpeg = format == QLatin1String("jpeg");
    EncodedPicture picture{{}, jpeg ? QStringLiteral("image/jpeg") : QStringLiteral("image/png"),
                           jpeg ? QStringLiteral("jpg") : QStringLiteral("png"), image.size(), {}};
    QBuffer buffer(&picture.bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, jpeg ? "JPEG" : "PNG", jpeg ? quality : -1))
        return std::nullopt;
    return picture;
}

// Writes `bytes` as `fileName` in `folder` (made when missing), whole or not at all, and never in
// place of a file already there: "NAME-2.EXT" and so on then. Answers the path written.
QString writeNewFile(const QString &folder, const QString &fileName, const QByteArray &bytes)
{
    if (!QDir().mkpath(folder))
        throw std::runtime_error(QStringLiteral("Could not create the folder %1").arg(folder).toStdString());
    // Written under a hidden temporary name in the same folder first, so the rename below moves a
    // name within one file system.
    QTemporaryFile file(folder + QStringLiteral("/.tesmor-XXXXXX"));
    // fsync before the rename, so the final name appears only on bytes already on disk.
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0)
        throw std::runtime_error(QStringLiteral("Could not write in %1: %2").arg(folder, file.errorString()).toStdString());
    const QFileInfo name(fileName);
    // Example for "shot.png": "shot.png", then "shot-2.png" up to "shot-1000.png";
    // completeBaseName keeps inner dots, so "a.b.png" gives "a.b-2.png".
    for (int number = 1; number <= 1000; ++number) {
        const QString extension = name.suffix().isEmpty() ? QString() : QLatin1Char('.') + name.suffix();
        const QString path = folder + QLatin1Char('/')
                             + (number == 1 ? fileName : QStringLiteral("%1-%2%3").arg(name.completeBaseName()).arg(number).arg(extension));
        // The rename never replaces a file (nor does it leave half a file under the name).
        if (!QFileInfo::exists(path) && file.rename(path)) {
            // The file now lives under its final name; without this the QTemporaryFile destructor
            // would delete it.
            file.setAutoRemove(false);
            return path;
        }
    }
    // Every one of the thousand names was taken or unusable; the temporary file is still removed
    // when it goes out of scope.
    throw std::runtime_error(QStringLiteral("Could not save %1 in %2: %3").arg(fileName, folder, file.errorString()).toStdString());
}

// Makes each level of `folder` below a file server's starting folder. A level that cannot be made
// is most likely there already; if not, the upload that follows fails with the server's reason.
// Object stores need no folders: a key holds its whole path.
void makeFolders(StorageClient &client, const StorageSite &site, const QString &folder)
{
    // Only FTP and SFTP sites get folders, and an empty folder needs none.
    if (folder.isEmpty() || (site.kind != StorageKind::ftp && site.kind != StorageKind::sftp))
        return;
    QString below;
    for (const QString &level : folder.split(QLatin1Char('/'))) {
        // Each level builds on the one above: "a/b/c" makes "a", "a/b", then "a/b/c".
        below += below.isEmpty() ? level : QLatin1Char('/') + level;
        try {
            client.mkdir(sitePathOf(site, {}, below));
        } catch (const std::exception &) {
            // there already, or the upload will say what is wrong
        }
    }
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
    // One thread, so conversion, file writes and endpoint uploads queue one after another.
    m_worker.setMaxThreadCount(1);
}

ScreenCaptureUploader::~ScreenCaptureUploader()
{
    // Blocks until work queued on m_worker ends; site uploads run on their client's worker and are
    // not waited for here.
    m_worker.waitForDone();
}

void ScreenCaptureUploader::captureAndUpload()
{
    // Busy is set before run() starts, so a call during any of run()'s awaits returns here; the
    // task run() answers is not kept.
    if (m_busy)
        return;
    setBusy(true);
    run();
}

void ScreenCaptureUploader::setBusy(bool busy)
{
    // busyChanged is emitted only on a real change.
    if (busy == m_busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged(busy);
}

void ScreenCaptureUploader::finishWith(const QString &flash)
{
    // An empty text, from a cancelled or empty capture, clears the title instead of flashing; each
    // way out of a run that still has its object comes here, directly or through fail().
    if (flash.isEmpty())
        m_status.setTitle(QString());
    else
        m_status.flash(flash);
    setBusy(false);
}

void ScreenCaptureUploader::checkTarget(const CaptureTarget &target) const
{
    // Result unused: called only so that an exception from the name template stops the run before
    // the person selects anything.
    captureFileName(m_config.captureNameTemplate(), QDateTime::currentDateTime(), QStringLiteral("jpg"));
    // The endpoint takes JPEG and the clipboard PNG whatever the setting says.
    if (target.kind != CaptureTarget::Kind::endpoint && target.kind != CaptureTarget::Kind::clipboard)
        (void)m_config.captureFormat();
    switch (target.kind) {
    case CaptureTarget::Kind::endpoint:
        if (m_config.hasPlaceholderUrl())
            throw CaptureSettingError(placeholderText);
        if (m_config.uploadKey().isEmpty())
            throw CaptureSettingError(noKeyText);
        break;
    case CaptureTarget::Kind::site: {
        // An unset sites function means no saved sites, so any site name fails.
        const QList<StorageSite> sites = m_destinations.sites ? m_destinations.sites() : QList<StorageSite>();
        const StorageSite *site = findSite(sites, target.name);
        if (!site)
            throw CaptureSettingError(QStringLiteral("No saved site is named %1 (tesmor.captureTarget)").arg(target.name));
        // The link is made from the site alone: a site that cannot give one is told before anything is sent.
        (void)shareLink(*site, sitePathOf(*site, target.folder, QStringLiteral("check.jpg")), parseLinkExpiry(m_config.linkExpiry()));
        break;
    }
    case CaptureTarget::Kind::uploader:
        if (!m_destinations.uploader || !m_destinations.uploader(target.name))
            throw CaptureSettingError(QStringLiteral("No custom uploader is named %1 (tesmor.captureTarget)").arg(target.name));
        break;
    case CaptureTarget::Kind::clipboard:
    // Nothing to check: the clipboard needs no setting, and a folder is made when the picture is
    // written.
    case CaptureTarget::Kind::folder:
        break;
    }
}

QCoro::Task<> ScreenCaptureUploader::run()
{
    // Tested after each co_await: once the object is gone, the run stops without touching members.
    QPointer<ScreenCaptureUploader> self(this);
    CaptureTarget target;
    try {
        target = CaptureTarget::parse(m_config.captureTarget());
        checkTarget(target);
    } catch (const std::exception &error) {
        finishWith(QString::fromUtf8(error.what()));
        co_return;
    }
    m_status.setTitle(selectingText);

    QString pngPath;
    // Cancelled unless the tool says otherwise, so a file that could not be made counts as not
    // taken.
    RegionCapture::Outcome outcome = RegionCapture::Outcome::cancelled;
    QString failure;
    try {
        pngPath = createCaptureFile();
        outcome = co_await m_regionTool.capture(pngPath);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    // A missing file has size 0, so a tool that left the file empty or removed it counts as no
    // picture.
    const bool taken = outcome == RegionCapture::Outcome::finished && QFileInfo(pngPath).size() >= minimumPictureBytes;
    // The unused file is removed before the self check, so it does not outlive a destroyed object.
    if (!taken && !pngPath.isEmpty())
        QFile::remove(pngPath);
    if (!self)
        co_return;
    // Outcomes in order: an error's text first, then no tool at all, then a cancel or empty
    // picture, which just clears the title.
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

    // The clipboard takes the picture as PNG; the endpoint takes JPEG, as its exchange says.
    QString format;
    try {
        format = target.kind == CaptureTarget::Kind::clipboard ? QStringLiteral("png")
                 : target.kind == CaptureTarget::Kind::endpoint ? QStringLiteral("jpeg")
                                                                : m_config.captureFormat();
    } catch (const std::exception &error) {
        // The conversion that would remove the PNG never runs, so it is removed here.
        QFile::remove(pngPath);
        finishWith(QString::fromUtf8(error.what()));
        co_return;
    }
    // The PNG goes right after it is read, whether or not it could be converted. (Lambdas for the
    // worker are named and moved: GCC 12 destroys a temporary one in a co_await twice.)
    auto convert = [pngPath, format, quality = m_config.jpegQuality()] {
        std::optional<EncodedPicture> converted = encode(pngPath, format, quality);
        QFile::remove(pngPath);
        return converted;
    };
    // The conversion runs on m_worker; this coroutine resumes with its result.
    std::optional<EncodedPicture> picture = co_await runOn(&m_worker, std::move(convert));
    if (!self)
        co_return;
    if (!picture) {
        finishWith(unreadableText);
        co_return;
    }
    // With a save folder set, a copy is kept before delivery, and a set keptAt keeps the failure
    // path from writing a second one.
    const QString saveFolder = m_config.captureSaveFolder();
    QString keptAt;
    try {
        // The name takes the current time and the extension of the format actually encoded, "jpg"
        // or "png".
        picture->fileName = captureFileName(m_config.captureNameTemplate(), QDateTime::currentDateTime(), picture->extension);
        if (!saveFolder.isEmpty()) {
            auto keep = [saveFolder, name = picture->fileName, bytes = picture->bytes] { return writeNewFile(saveFolder, name, bytes); };
            keptAt = co_await runOn(&m_worker, std::move(keep));
        }
    } catch (const std::exception &error) {
        // The exception may arrive after the object is gone.
        if (self)
            finishWith(QString::fromUtf8(error.what()));
        co_return;
    }
    if (!self)
        co_return;

    QString problem;
    try {
        // A throw from deliver, copyLink or copyPicture all end as problem, so the picture is kept
        // below.
        const std::optional<UploaderResult> link = co_await deliver(target, *picture);
        if (!self)
            co_return;
        // A link, with any deletion URL, goes to the clipboard; the clipboard target answers none
        // and gets the PNG itself.
        if (link)
            copyLink(link->link, link->deletionUrl);
        else
            copyPicture(*picture);
        finishWith(link ? copiedText : pictureCopiedText);
        if (link)
            Q_EMIT linkCopied(link->link);
        co_return;
    } catch (const std::exception &error) {
        problem = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    // Never lost: a picture that did not arrive stays on this computer, and the person is told where.
    if (keptAt.isEmpty()) {
        // Kept in keptCaptureFolder, under the same name and with the bytes as encoded.
        auto keep = [folder = m_config.keptCaptureFolder(), name = picture->fileName, bytes = picture->bytes] {
            return writeNewFile(folder, name, bytes);
        };
        try {
            keptAt = co_await runOn(&m_worker, std::move(keep));
        } catch (const std::exception &error) {
            if (self)
                fail(QStringLiteral("%1 \u2014 and the picture could not be kept: %2").arg(problem, QString::fromUtf8(error.what())));
            co_return;
        }
        if (!self)
            co_return;
    }
    // Example: "<delivery error> — saved as <folder>/shot.png".
    fail(QStringLiteral("%1 \u2014 saved as %2").arg(problem, keptAt));
}

void ScreenCaptureUploader::fail(const QString &message)
{
    finishWith(message);
    Q_EMIT uploadFailed(message);
}

QCoro::Task<std::optional<UploaderResult>> ScreenCaptureUploader::deliver(CaptureTarget target, EncodedPicture picture)
{
    switch (target.kind) {
    case CaptureTarget::Kind::endpoint: {
        const QString link = co_await sendToEndpoint(picture.bytes);
        co_return UploaderResult{link, {}, {}};
    }
    case CaptureTarget::Kind::site: {
        const QString link = co_await sendToSite(target, picture);
        co_return UploaderResult{link, {}, {}};
    }
    case CaptureTarget::Kind::uploader: {
        // Looked up again by name, as destinations are asked at each use and may differ from what
        // checkTarget saw.
        m_status.setTitle(uploadingText);
        const std::optional<CustomUploader> uploader = m_destinations.uploader ? m_destinations.uploader(target.name) : std::nullopt;
        if (!uploader)
            throw CaptureSettingError(QStringLiteral("No custom uploader is named %1 (tesmor.captureTarget)").arg(target.name));
        // The picture goes as encoded, with its file name and MIME type, and the configured
        // caFile.
        const UploaderResult result = co_await upload(*uploader, picture.bytes, picture.fileName, picture.mimeType, m_config.caFile());
        co_return result;
    }
    case CaptureTarget::Kind::clipboard:
        // No link: run() copies the picture itself instead.
        co_return std::nullopt;
    case CaptureTarget::Kind::folder: {
        // The folder target names the folder itself; the link is a file URL, fully encoded so that
        // a space becomes "%20".
        auto save = [folder = target.name, name = picture.fileName, bytes = picture.bytes] { return writeNewFile(folder, name, bytes); };
        const QString path = co_await runOn(&m_worker, std::move(save));
        co_return UploaderResult{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded), {}, {}};
    }
    }
    // Reached only for a kind outside the cases above; answers no link.
    co_return std::nullopt;
}

QCoro::Task<QString> ScreenCaptureUploader::sendToEndpoint(QByteArray jpeg)
{
    m_status.setTitle(uploadingText);
    // The key is read again, as the setting may have changed since checkTarget.
    const QString key = m_config.uploadKey();
    if (key.isEmpty())
        throw CaptureSettingError(noKeyText);
    // The request carries m_deadlines.reply and the session m_deadlines.stall; both are copied
    // into the lambda, which sends and blocks on m_worker rather than on the caller's thread.
    const HttpRequest request = uploadRequest(m_config.uploadUrl(), key, jpeg, m_deadlines.reply);
    const HttpSession session({m_config.caFile(), m_deadlines.stall});
    auto send = [session, request] {
        const HttpResponse response = session.send(request);
        return linkFromReply(response.status, response.body);
    };
    const QString link = co_await runOn(&m_worker, std::move(send));
    co_return link;
}

QCoro::Task<QString> ScreenCaptureUploader::sendToSite(CaptureTarget target, EncodedPicture picture)
{
    m_status.setTitle(uploadingText);
    // Looked up again by name; an unset client function fails the same way as a missing site.
    const QList<StorageSite> sites = m_destinations.sites ? m_destinations.sites() : QList<StorageSite>();
    const StorageSite *found = findSite(sites, target.name);
    if (!found || !m_destinations.client)
        throw CaptureSettingError(QStringLiteral("No saved site is named %1 (tesmor.captureTarget)").arg(target.name));
    // A copy, since found points into the local list; the lambda captures its own site.
    const StorageSite site = *found;
    const QString remotePath = sitePathOf(site, target.folder, picture.fileName);
    // The link is made before anything is sent, from the site and the remote path alone.
    const QString link = shareLink(site, remotePath, parseLinkExpiry(m_config.linkExpiry()));
    // The site's client reads the picture from an owner-only file of its own.
    const QString localPath = createCaptureFile();
    const std::shared_ptr<StorageClient> client = m_destinations.client(site);
    // Runs on the client's own worker: writes the file, connects, makes the folders, uploads,
    // disconnects; on any exception it disconnects, removes the file and rethrows, so run() keeps
    // the picture.
    auto send = [client, site, folder = target.folder, localPath, remotePath, bytes = picture.bytes] {
        QFile file(localPath);
        const bool written = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
        // Closed before the client reads the file by path.
        file.close();
        try {
            if (!written)
                throw std::runtime_error(QStringLiteral("Could not write %1: %2").arg(localPath, file.errorString()).toStdString());
            client->connect();
            makeFolders(*client, site, folder);
            client->upload(localPath, remotePath);
            client->disconnect();
        } catch (...) {
            client->disconnect();
            QFile::remove(localPath);
            throw;
        }
        QFile::remove(localPath);
    };
    co_await runOn(client->worker(), std::move(send));
    co_return link;
}

void ScreenCaptureUploader::copyLink(const QString &link, const QString &deletionUrl)
{
    // An empty deletion URL is passed as none; the monitor goes along so that the clipboard change
    // of the link is skipped.
    copyOwnText(m_clipboard, m_monitor(), m_store, link, deletionUrl.isEmpty() ? std::nullopt : std::optional<QString>(deletionUrl));
}

void ScreenCaptureUploader::copyPicture(const EncodedPicture &png)
{
    auto *data = new QMimeData;
    data->setData(QStringLiteral("image/png"), png.bytes);
    writeOwnClip(m_clipboard, data, m_monitor());
    const QString hash = contentHash(png.bytes);
    // A new history image, under this program's own source, is added only when promoteIfDuplicate
    // answers false for the content hash.
    if (!m_store.promoteIfDuplicate(hash))
        m_store.addImage(png.bytes, png.size.width(), png.size.height(),
                         SourceApp{QString::fromLatin1(ownDesktopId), QStringLiteral("Tesmor")}, hash);
}

} // namespace tesmor

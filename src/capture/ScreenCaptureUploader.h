#pragma once

#include "capture/CustomUploader.h"
#include "storage/StorageClient.h"

#include <QObject>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tesmor {

class CaptureConfig;
class Clipboard;
class ClipboardMonitor;
class HistoryStore;
class RegionCapture;
class StatusFlasher;

// How long an upload may take: at most `stall` with no byte moving, and at most `reply` for the
// server's whole answer once the picture is sent.
struct UploadDeadlines {
    std::chrono::seconds stall{60};
    std::chrono::seconds reply{120};
};

// Where captures may go besides the upload endpoint, asked at each capture: the saved sites, a
// client for one of them, the custom uploader of a name. An empty function: none of that kind.
struct CaptureDestinations {
    std::function<QList<StorageSite>()> sites;
    std::function<std::shared_ptr<StorageClient>(const StorageSite &site)> client;
    std::function<std::optional<CustomUploader>(const QString &name)> uploader;
};

struct CaptureTarget;
struct EncodedPicture;

// One capture-and-upload run at a time: the person drags out a region with the region tool, the
// picture goes where tesmor.captureTarget says (the upload endpoint, a saved site, a custom
// uploader, a folder), and the link goes on the clipboard and to the front of the history; or
// the picture itself does. A picture that could not be delivered is kept in a folder. Progress
// and outcome show as status texts.
class ScreenCaptureUploader : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy READ isBusy NOTIFY busyChanged)

public:
    static constexpr qint64 minimumPictureBytes = 33; // 32 bytes or fewer: no picture was taken

    // `monitor` answers the clipboard monitor, told to skip the clipboard change of the link.
    ScreenCaptureUploader(HistoryStore &store, Clipboard &clipboard, std::function<ClipboardMonitor *()> monitor,
                          RegionCapture &regionTool, const CaptureConfig &config, StatusFlasher &status,
                          UploadDeadlines deadlines = {}, QObject *parent = nullptr);
    ~ScreenCaptureUploader() override;

    // Starts a run and returns at once; ignored, silently, while a run is under way.
    void captureAndUpload();
    bool isBusy() const { return m_busy; }

    void setDestinations(CaptureDestinations destinations) { m_destinations = std::move(destinations); }

Q_SIGNALS:
    void busyChanged(bool busy);
    // A run's end, for the desktop's notifications: the link is on the clipboard, or the upload failed.
    void linkCopied(const QString &link);
    void uploadFailed(const QString &reason);

private:
    QCoro::Task<> run();
    // Checks what can be checked before the person selects anything; throws with the text to show.
    void checkTarget(const CaptureTarget &target) const;
    // Sends the picture where the target says; the link to copy (none for the clipboard target).
    QCoro::Task<std::optional<UploaderResult>> deliver(CaptureTarget target, EncodedPicture picture);
    QCoro::Task<QString> sendToEndpoint(QByteArray jpeg);
    QCoro::Task<QString> sendToSite(CaptureTarget target, EncodedPicture picture);
    void copyLink(const QString &link, const QString &deletionUrl = {});
    void copyPicture(const EncodedPicture &png);
    void setBusy(bool busy);
    void finishWith(const QString &flash);
    // Ends a run whose picture did not arrive: shown and told to the notifications.
    void fail(const QString &message);

    HistoryStore &m_store;
    Clipboard &m_clipboard;
    std::function<ClipboardMonitor *()> m_monitor;
    RegionCapture &m_regionTool;
    const CaptureConfig &m_config;
    StatusFlasher &m_status;
    UploadDeadlines m_deadlines;
    CaptureDestinations m_destinations;
    QThreadPool m_worker; // the conversion, the files written and the upload
    bool m_busy = false;
};

} // namespace tesmor

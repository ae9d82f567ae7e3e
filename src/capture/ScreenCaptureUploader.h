#pragma once

#include <QObject>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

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

// One capture-and-upload run at a time: the person drags out a region with the region tool, the
// picture goes as JPEG to the upload endpoint, and the link the endpoint answers goes on the
// clipboard and to the front of the history. Progress and outcome show as status texts.
class ScreenCaptureUploader : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy READ isBusy NOTIFY busyChanged)

public:
    static constexpr int jpegQuality = 82;
    static constexpr qint64 minimumPictureBytes = 33; // 32 bytes or fewer: no picture was taken

    // `monitor` answers the clipboard monitor, told to skip the clipboard change of the link.
    ScreenCaptureUploader(HistoryStore &store, Clipboard &clipboard, std::function<ClipboardMonitor *()> monitor,
                          RegionCapture &regionTool, const CaptureConfig &config, StatusFlasher &status,
                          UploadDeadlines deadlines = {}, QObject *parent = nullptr);
    ~ScreenCaptureUploader() override;

    // Starts a run and returns at once; ignored, silently, while a run is under way.
    void captureAndUpload();
    bool isBusy() const { return m_busy; }

Q_SIGNALS:
    void busyChanged(bool busy);
    // A run's end, for the desktop's notifications: the link is on the clipboard, or the upload failed.
    void linkCopied(const QString &link);
    void uploadFailed(const QString &reason);

private:
    QCoro::Task<> run();
    void copyLink(const QString &link);
    void setBusy(bool busy);
    void finishWith(const QString &flash);

    HistoryStore &m_store;
    Clipboard &m_clipboard;
    std::function<ClipboardMonitor *()> m_monitor;
    RegionCapture &m_regionTool;
    const CaptureConfig &m_config;
    StatusFlasher &m_status;
    UploadDeadlines m_deadlines;
    QThreadPool m_worker; // the JPEG conversion and the upload
    bool m_busy = false;
};

} // namespace tesmor

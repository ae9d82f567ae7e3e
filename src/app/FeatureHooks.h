#pragma once

#include "platform/RegionCapture.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

namespace tesmor {

class AppDelegate;

// The features the three shared actions open once the history is unlocked. Each is made at launch
// by the factory main() hands to the application; a feature without a factory does nothing.

// The clipboard overlay.
class OverlayPresenter {
public:
    virtual ~OverlayPresenter() = default;
    virtual bool isVisible() const = 0;
    virtual void show() = 0;
    // Closes the overlay and gives the keyboard back to the window that had it before.
    virtual void close() = 0;
};

// What a capture takes and how long it waits before it starts.
struct CaptureRequest {
    static constexpr std::chrono::seconds longestDelay{60};
    CaptureMode mode = CaptureMode::region;
    std::chrono::seconds delay{0};
};

// Capture and upload; a request while one is running (or waiting out its delay) is ignored.
class CaptureStarter {
public:
    virtual ~CaptureStarter() = default;
    virtual void captureAndUpload(CaptureRequest request) = 0;
};

// The file browser window.
class FileBrowserPresenter {
public:
    virtual ~FileBrowserPresenter() = default;
    // Reads the saved sites again, then shows the window.
    virtual QCoro::Task<> reloadSitesAndShow() = 0;
};

struct FeatureFactories {
    std::function<std::unique_ptr<OverlayPresenter>(AppDelegate &)> overlay;
    std::function<std::unique_ptr<CaptureStarter>(AppDelegate &)> capture;
    std::function<std::unique_ptr<FileBrowserPresenter>(AppDelegate &)> fileBrowser;
};

} // namespace tesmor

#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <stdexcept>

namespace tesmor {

// What a capture takes: a region the person drags out, the whole screen, or the active window.
enum class CaptureMode { region, screen, window };

// A way to let the person drag out a region of the screen and save it as a PNG file.
class RegionCapture {
public:
    enum class Outcome {
        finished,    // the tool ended without error; the file holds the picture if one was taken
        cancelled,   // the person cancelled, or the tool failed
        unavailable, // this way does not apply here (no such tool, no portal answering)
    };

    virtual ~RegionCapture() = default;
    // Writes the picture to `pngPath`, an existing empty file. Whatever waits (a child process, the
    // portal's answer) is waited for off the UI thread; the task resumes on the thread that awaits it.
    virtual QCoro::Task<Outcome> capture(QString pngPath) = 0;
};

// A region tool that cannot be used as configured; what() tells the person what to change.
class RegionCaptureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace tesmor

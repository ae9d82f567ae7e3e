#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace tesmor {

// Tesmor's desktop-entry id. The front window reports it while one of Tesmor's own windows is
// active, so that changes made there are told apart from another program's.
inline constexpr char ownDesktopId[] = "com.vorlake.Tesmor.desktop";

// The window that has the keyboard and the application it belongs to.
struct FrontWindow {
    quint64 windowId = 0;
    QString appId;   // the application's desktop-entry id when known, else its window class
    QString appName; // the desktop entry's name when known, else the window class
};

// The desktop's active window: read it, and hand the keyboard back to one.
class ActiveWindow {
public:
    virtual ~ActiveWindow() = default;
    virtual std::optional<FrontWindow> front() const = 0;
    // Asks the window manager to raise and focus the window; false when the request could not be sent.
    virtual bool activate(quint64 windowId) = 0;
};

} // namespace tesmor

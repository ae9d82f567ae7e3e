#pragma once

#include <QString>

namespace tesmor {

// What the desktop says about an application, found by the id the active window reported for it
// (a desktop-entry id, else a window class).
class AppDirectory {
public:
    virtual ~AppDirectory() = default;
    // The Icon key of its desktop entry: an icon-theme name or a file path; empty when unknown.
    virtual QString iconName(const QString &appId) const = 0;
    // Whether its desktop entry files it under terminal emulators.
    virtual bool isTerminalEmulator(const QString &appId) const = 0;
};

} // namespace tesmor

#pragma once

#include "platform/AppDirectory.h"

namespace tesmor {

class DesktopFile;

// Reads the desktop entry named by an application id in the XDG applications folders; an id that
// is a window class names no entry.
class XdgAppDirectory final : public AppDirectory {
public:
    QString iconName(const QString &appId) const override;
    bool isTerminalEmulator(const QString &appId) const override;

private:
    static DesktopFile entry(const QString &appId);
};

} // namespace tesmor

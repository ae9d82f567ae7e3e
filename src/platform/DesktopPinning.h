#pragma once

#include <QtGlobal>

namespace tesmor {

// Asks the window manager to show a window of Tesmor's on every virtual desktop. Called while the
// window is hidden, before each showing: a window manager forgets the request when it hides one.
class DesktopPinning {
public:
    virtual ~DesktopPinning() = default;
    virtual void pinToAllDesktops(quint64 windowId) = 0;
};

} // namespace tesmor

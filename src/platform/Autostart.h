#pragma once

#include <qcoro/qcorotask.h>

namespace tesmor {

// The desktop's launch-at-login registration of this program.
class Autostart {
public:
    virtual ~Autostart() = default;
    // True when the program runs from its installed location; a build-tree run is never registered.
    virtual bool runsInstalled() const = 0;
    virtual bool isRegistered() const = 0;
    // Registers or unregisters; a failure is not reported (isRegistered() shows the real state).
    virtual void setRegistered(bool on) = 0;
    // Removes what the program's former name left to start it at login; failures are ignored.
    virtual QCoro::Task<> removeLegacyEntries() = 0;
};

} // namespace tesmor

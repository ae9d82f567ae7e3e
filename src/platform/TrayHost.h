#pragma once

#include <QObject>

namespace tesmor {

// Whatever shows tray icons on this desktop. At login the application may start before it: an
// icon made then would never show, so the tray waits for the host to appear.
class TrayHost : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool isPresent() const = 0;

Q_SIGNALS:
    // Once, when a host that was not present comes.
    void appeared();
};

} // namespace tesmor
